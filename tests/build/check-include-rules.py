#!/usr/bin/env python3
"""The include check refuses a tree that breaks the rules, saying where, and passes the real one.

Usage: check-include-rules.py CHECKER FIXTURE_TREE SOURCE_TREE
"""
import subprocess
import sys


def run(checker, tree):
    return subprocess.run([sys.executable, checker, tree], capture_output=True, text=True)


def main():
    checker, fixture, source = sys.argv[1:4]
    failures = []
    bad = run(checker, fixture)
    if bad.returncode != 1:
        failures.append(f"the fixture passed (status {bad.returncode}): {bad.stderr}")
    for expected in ['session/Rogue.cpp:3: session/ may not include ui/ ("ui/MidiMainFrame.h")',
                     'link/Upward.h:4: link/ may not include session/ ("session/Monitor.h")']:
        if expected not in bad.stderr:
            failures.append(f"not said: {expected}\n{bad.stderr}")
    if "Session.h" in bad.stderr or "MidiSystem.h" in bad.stderr:
        failures.append(f"an allowed include was refused:\n{bad.stderr}")
    good = run(checker, source)
    if good.returncode != 0:
        failures.append(f"the source tree breaks the rules:\n{good.stderr}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
