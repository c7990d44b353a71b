#!/usr/bin/env python3
"""Checks who includes whom, as docs/architecture.md draws it: the core folders never include the
window's (ui/, app/), and each folder includes only the folders below it. The build runs this
before it compiles the core; a file that breaks the rule stops the build with its name and line.

Usage: check-includes.py SOURCE_DIR [STAMP]   (STAMP is touched when everything is in order)
"""
import pathlib
import re
import sys

# Folder -> the project's folders its files may include (a folder always includes itself).
ALLOWED = {
    "model": set(),
    "store": {"model"},
    "presets": {"model", "store"},
    "link": {"model", "store"},
    "session": {"model", "link", "presets", "store"},
    "plot": {"model"},
    "tools/mvlctl": {"model", "link", "presets", "store", "session"},
}
PROJECT_FOLDERS = {"app", "ui", "model", "store", "presets", "link", "session", "plot", "tools"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SUFFIXES = {".h", ".cpp", ".in"}


def folder_of(included):
    """The project folder an include names, or None for a file beside the includer."""
    parts = included.split("/")
    if len(parts) < 2 or parts[0] not in PROJECT_FOLDERS:
        return None
    return "/".join(parts[:2]) if parts[0] == "tools" else parts[0]


def check(root):
    problems = []
    for folder, allowed in ALLOWED.items():
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = folder_of(match.group(1))
                if target is None or target == folder or target in allowed:
                    continue
                problems.append(f"{path.relative_to(root)}:{number}: {folder}/ may not include "
                                f"{target}/ (\"{match.group(1)}\"); see docs/architecture.md")
    return problems


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(pathlib.Path(sys.argv[1]))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    if len(sys.argv) == 3:
        pathlib.Path(sys.argv[2]).touch()
    return 0


if __name__ == "__main__":
    sys.exit(main())
