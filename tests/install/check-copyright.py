#!/usr/bin/env python3
"""Checks the installed copyright file (tests/install/CMakeLists.txt runs it).

    check-copyright.py STAGE LEGAL_NOTICE

The file must be in Debian's machine-readable format; its Files: * paragraph holds the program's
legal notice; every other Files paragraph names the Debian packages its code comes from, and its
licence texts are those those packages publish; every library the installed programs link comes
from a package the file covers (or is the compiler's or the C library's runtime)."""
import os
import re
import subprocess
import sys

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
PROGRAMS = ["MVLMidiBreathCtrl", "mvlctl", "mvl-virtual-controller"]
# The compiler's and the C library's runtime: their licences (GCC Runtime Library Exception,
# glibc's LGPL) ask for no notice in a program.
RUNTIME_SOURCE = re.compile(r"glibc|gcc-[0-9]+")


def paragraphs(path):
    """The file's paragraphs as lists of (field, value); continuation lines joined with newlines,
    a line of " ." an empty one, comment lines (# at the margin, as deb822 allows) left out."""
    result = []
    fields = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("#"):
                continue
            if not line.strip():
                if fields:
                    result.append(fields)
                fields = []
            elif line[0] in " \t":
                if not fields:
                    raise ValueError("continuation line outside a field: " + line)
                text = line[1:]
                name, value = fields[-1]
                fields[-1] = (name, value + "\n" + ("" if text.strip() == "." else text))
            else:
                name, sep, value = line.partition(":")
                if not sep:
                    raise ValueError("line is neither a field nor a continuation: " + line)
                fields.append((name, value.strip()))
    if fields:
        result.append(fields)
    return [dict(p) for p in result]


def words(text):
    return " ".join(text.split())


def license_texts(paragraph, standalone):
    """Name and text of each licence of a Files paragraph: the text given with the name, or for
    an expression of several licences each one's standalone paragraph."""
    value = paragraph["License"]
    first, _, text = value.partition("\n")
    if text.strip():
        return [(first, words(text))]
    names = [n for n in re.split(r"\s+(?:or|and)\s+", first.strip()) if n]
    return [(n, words(standalone[n]) if n in standalone else None) for n in names]


def published_texts(path):
    texts = set()
    for p in paragraphs(path):
        if "License" in p:
            texts.add(words(p["License"].partition("\n")[2]))
    return texts


def dpkg_query(*args):
    done = subprocess.run(["dpkg-query", *args], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else ""


def source_of(package):
    return dpkg_query("-W", "-f=${source:Package}", package)


def owners_of(paths):
    """The package that holds each path, asked of dpkg once (a library's path as the loader
    gives it may differ from the one dpkg knows by the /usr merge or a link)."""
    names = {}
    for path in paths:
        real = os.path.realpath(path)
        for candidate in (path, real, re.sub(r"^/usr", "", real), "/usr" + real):
            names.setdefault(candidate, set()).add(path)
    done = subprocess.run(["dpkg", "-S", *names], capture_output=True, text=True)
    owners = {}
    for line in done.stdout.splitlines():
        package, sep, where = line.rpartition(": ")
        if sep and where in names:
            for path in names[where]:
                owners.setdefault(path, package.split(":")[0].split(",")[0].strip())
    return owners


def needed_libraries(program):
    """The libraries the program names itself, with the paths the loader finds."""
    dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    paths = {}
    for line in subprocess.run(["ldd", program], capture_output=True, text=True).stdout.splitlines():
        m = re.match(r"\s*(\S+) => (/\S+)", line)
        if m and m.group(1) in needed:
            paths[m.group(1)] = m.group(2)
    missing = needed - set(paths)
    return paths, missing


def main():
    stage, notice = sys.argv[1], sys.argv[2]
    failures = []
    fail = failures.append
    path = os.path.join(stage, "usr/share/doc/mvlmidibreathctrl/copyright")
    if not os.path.isfile(path):
        print("FAIL: no copyright file at " + path, file=sys.stderr)
        return 1
    try:
        ps = paragraphs(path)
    except ValueError as e:
        print("FAIL: the copyright file does not parse: %s" % e, file=sys.stderr)
        return 1

    if ps[0].get("Format") != FORMAT:
        fail("the first paragraph does not declare the format " + FORMAT)
    files = [p for p in ps[1:] if "Files" in p]
    standalone = {}
    for p in ps[1:]:
        if "Files" not in p and "License" in p:
            name, _, text = p["License"].partition("\n")
            if name in standalone:
                fail("licence %s has two standalone paragraphs" % name)
            standalone[name] = text
        elif "Files" not in p:
            fail("a paragraph with neither Files nor License: %s" % sorted(p))

    own = [p for p in files if p["Files"] == "*"]
    if len(own) != 1:
        fail("expected one Files: * paragraph, found %d" % len(own))
    elif words(notice) not in words(own[0].get("License", "")):
        fail('the terms of Files: * do not hold the legal notice "%s"' % notice)

    covered = set()
    for p in files:
        label = p["Files"].split("\n")[0]
        for field in ("Copyright", "License"):
            if not p.get(field, "").strip():
                fail("%s: no %s" % (label, field))
        if p in own or "License" not in p:
            continue
        m = re.search(r"As published with the Debian packages? (.+?)\.(?:\s|$)", words(p.get("Comment", "")))
        if not m:
            fail("%s: the comment names no Debian package" % label)
            continue
        packages = m.group(1).split()
        published = [f"/usr/share/doc/{pkg}/copyright" for pkg in packages]
        published = [f for f in published if os.path.isfile(f)]
        if not published:
            fail("%s: none of %s is installed with a copyright file" % (label, " ".join(packages)))
            continue
        covered.update(source_of(pkg) for pkg in packages)
        try:
            theirs = published_texts(published[0])
        except ValueError as e:
            fail("%s: %s does not parse: %s" % (label, published[0], e))
            continue
        for name, text in license_texts(p, standalone):
            if text is None:
                fail("%s: licence %s has no text" % (label, name))
            elif text not in theirs:
                fail("%s: the text of %s is not one %s publishes" % (label, name, published[0]))

    covered.discard("")
    linked = {}
    for program in PROGRAMS:
        paths, missing = needed_libraries(os.path.join(stage, "usr/bin", program))
        for library in sorted(missing):
            fail("%s: the loader does not find %s" % (program, library))
        linked[program] = paths
    owners = owners_of({where for paths in linked.values() for where in paths.values()})
    sources = {package: source_of(package) for package in set(owners.values())}
    for program, paths in linked.items():
        for library, where in sorted(paths.items()):
            package = owners.get(where, "")
            source = sources.get(package, "")
            if source not in covered and not RUNTIME_SOURCE.fullmatch(source):
                fail("%s links %s (package %s, source %s), which the copyright file does not cover"
                     % (program, library, package or "?", source or "?"))

    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
