#!/usr/bin/env python3
"""Checks that CTest hands every registered test the environment the build gives it.

Usage: check-test-environment.py CTEST BUILD_DIR

Every test needs MVL_SOURCE_DIR and MVL_BINARY_DIR (the end-to-end tiers find the built programs
through them), and every GUI test NO_AT_BRIDGE (otherwise each leaves an accessibility bus behind
that the end-to-end tests driving the program through it then meet).
"""
import json
import subprocess
import sys

NEEDED = {"MVL_SOURCE_DIR", "MVL_BINARY_DIR"}
NEEDED_BY_LABEL = {"gui": {"NO_AT_BRIDGE"}}


def main():
    ctest, build_dir = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    faults = []
    checked = 0
    for test in tests:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        # GoogleTest cases, as their discovery registers them.
        if "SKIP_REGULAR_EXPRESSION" not in props:
            continue
        labels = set(props.get("LABELS", []))
        checked += 1
        have = {entry.split("=", 1)[0] for entry in props.get("ENVIRONMENT", [])}
        need = set(NEEDED)
        for label in labels:
            need |= NEEDED_BY_LABEL.get(label, set())
        missing = sorted(need - have)
        if missing:
            faults.append(f"{test['name']}: missing {', '.join(missing)}")
    if not checked:
        print("no GoogleTest case is registered", file=sys.stderr)
        return 1
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
