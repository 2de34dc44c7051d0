"""A test that cannot run here for a missing tool, right or package ends with its reason:

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
    from cannot_run import cannot_run
    ...
    if shutil.which("wine") is None:
        return cannot_run("wine is not installed")

cannot_run returns the exit status: under CI (CI=true) 1, the test fails, with the reason on
stderr; elsewhere 77, which CTest reports as Skipped (SKIP_RETURN_CODE 77), the reason on stdout.
"""
import os
import sys


def cannot_run(reason: str) -> int:
    if os.environ.get("CI") == "true":
        print(f"FAILED (cannot run here, and CI=true): {reason}", file=sys.stderr, flush=True)
        return 1
    print(f"SKIPPED (cannot run here): {reason}", flush=True)
    return 77
