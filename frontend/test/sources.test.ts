// The Server card's lines of sources: what the route's list becomes, the hint for each source
// that gives nothing, in both languages, and the Afterburner fact that no longer says "OK"
// while nothing comes from Afterburner.
import { describe, expect, test } from "vitest";
import { type SourceEntry, afterburnerFact, parseSources, sourceLine } from "../src/sources";

const entry = (name: string, state: SourceEntry["state"], detail = ""): SourceEntry => ({ name, state, detail, since: 1 });

describe("the route's list", () => {
  test("keeps well-formed entries in order and drops the rest", () => {
    const body = [
      { name: "afterburner", state: "absent", detail: "shared memory MAHMSharedMemory not found", since: 1700000000 },
      { name: "rtss", state: "sleeping", detail: "", since: 1 }, // a state this page does not know
      { name: 5, state: "ok" },
      null,
      { name: "acpi", state: "ok" }, // detail and since missing
    ];
    expect(parseSources(body)).toEqual([
      { name: "afterburner", state: "absent", detail: "shared memory MAHMSharedMemory not found", since: 1700000000 },
      { name: "acpi", state: "ok", detail: "", since: 0 },
    ]);
  });
  test.each([[null], [{}], ["[]"], [undefined]])("%s is no list", (body) => expect(parseSources(body)).toBeNull());
});

describe("a line per source", () => {
  test.each([
    ["lhm_http", "absent", "en", "Start LibreHardwareMonitor and switch on its Remote Web Server"],
    ["lhm_http", "failed", "pt", "Abra o LibreHardwareMonitor e ligue o Remote Web Server"],
    ["lhm_http", "needs_permission", "en", "Give LibreHardwareMonitor's user name and password in lhm_url"],
    ["presentmon", "absent", "en", "Put PresentMon.exe beside the program"],
    ["presentmon", "absent", "pt", "Coloque o PresentMon.exe ao lado do programa"],
    ["presentmon", "needs_permission", "en", "Allow frame capture on the PC"],
    ["presentmon", "needs_permission", "pt", "Permita a captura de quadros no PC"],
    ["afterburner", "absent", "en", "Start Afterburner on the PC and switch on its monitoring"],
    ["nvidia_smi", "absent", "pt", "Instale o driver da NVIDIA (só GPUs NVIDIA)"],
    ["ohm_wmi", "failed", "en", "Start OpenHardwareMonitor on the PC"],
    // Nothing to do for a source that works or that this system cannot have.
    ["presentmon", "ok", "en", null],
    ["lhm_wmi", "not_applicable", "en", null],
    ["ohm_wmi", "not_applicable", "pt", null],
    // A source the page does not know yet: its name, no hint.
    ["mangohud", "absent", "en", null],
  ] as const)("%s %s (%s): %s", (name, state, lang, hint) => {
    expect(sourceLine(entry(name, state), lang).hint).toBe(hint);
  });

  test("labels, state words and the server's detail", () => {
    expect(sourceLine(entry("acpi", "absent", "no plausible thermal zone reading"), "pt")).toEqual({
      name: "acpi", label: "Zona térmica ACPI", state: "absent", stateText: "não encontrado",
      hint: "O firmware do PC não informa a temperatura aqui", detail: "no plausible thermal zone reading",
    });
    expect(sourceLine(entry("lhm_wmi", "not_applicable"), "en").stateText).toBe("not on this system");
    expect(sourceLine(entry("mangohud", "ok"), "en").label).toBe("mangohud");
  });

  test("a source nobody has asked yet gets no advice", () => {
    expect(sourceLine(entry("ohm_wmi", "absent", "not checked yet"), "pt")).toEqual({
      name: "ohm_wmi", label: "OpenHardwareMonitor", state: "unchecked", stateText: "ainda não verificado",
      hint: null, detail: "not checked yet",
    });
    // Once asked and missing, the advice is there.
    expect(sourceLine(entry("ohm_wmi", "absent", "namespace root/OpenHardwareMonitor missing"), "en").hint)
      .toBe("Start OpenHardwareMonitor on the PC");
  });
});

describe("the Afterburner fact", () => {
  test.each([
    // The status route always says "ok": with the sources listed, their Afterburner line decides.
    [[entry("afterburner", "absent")], "ok", "en", "not found"],
    [[entry("afterburner", "absent")], "ok", "pt", "não encontrado"],
    [[entry("afterburner", "failed")], "ok", "en", "failed"],
    [[entry("afterburner", "ok")], "ok", "en", "OK"],
    [[entry("rtss", "ok")], "ok", "en", null],
    // A server without the sources route: its status, as before.
    [null, "ok", "en", "OK"],
    [null, "unavailable", "en", "unavailable"],
    [null, undefined, "en", null],
  ] as const)("%j with status %s (%s): %s", (sources, status, lang, want) => {
    expect(afterburnerFact(sources as SourceEntry[] | null, status, lang)).toBe(want);
  });
});
