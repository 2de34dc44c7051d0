// A Node test file whose tests cannot run here for a missing tool, right or package says so
// with cannotRun(reason), called at the top level of the file; it returns the value for the
// tests' `skip` option (false when `reason` is false, so `{ skip: cannotRun(missing()) }` runs
// the test when nothing is missing):
//
//   test("the panel in Chromium", { skip: cannotRun(missing()) }, async () => { ... });
//
// - Under CI (CI=true) the file fails: a failing test "cannot run here: <reason>" is added.
// - Elsewhere the tests are skipped, and when nothing else in the file failed it ends with the
//   line "SKIPPED (cannot run here): <reason>", which CTest's SKIP_REGULAR_EXPRESSION
//   (CANNOT_RUN_SKIP_REGEX) turns into Skipped. A file with a failure stays Failed.
//
// For a reason that holds for the whole file: a file where only some tests cannot run would be
// reported Skipped although its other tests passed.
import { test } from "node:test";

export const IN_CI = process.env.CI === "true";
export const CANNOT_RUN_MARKER = "SKIPPED (cannot run here)";

const reasons = [];

export function cannotRun(reason) {
  if (!reason) return false;
  if (!reasons.includes(reason)) {
    reasons.push(reason);
    if (IN_CI) {
      test(`cannot run here: ${reason}`, () => {
        const error = new Error(`cannot run here, and CI=true: ${reason}`);
        error.stack = `Error: ${error.message}`;  // the reason is the whole story
        throw error;
      });
    } else if (reasons.length === 1) {
      process.on("exit", (code) => {
        if (code !== 0) return;
        for (const r of reasons) process.stdout.write(`${CANNOT_RUN_MARKER}: ${r}\n`);
      });
    }
  }
  return `cannot run here: ${reason}`;
}
