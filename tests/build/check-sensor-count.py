#!/usr/bin/env python3
"""With the sensor count changed, every table that holds one value per sensor must stop the build,
and say which table it is. Compiles (syntax only, with the build's own commands from
compile_commands.json) the files that define such tables against a copy of model/Sensors.h whose
SENSOR_COUNT is 3, and checks that each fails naming its tables.

Usage: check-sensor-count.py SOURCE_DIR BUILD_DIR
"""
import json
import pathlib
import shlex
import subprocess
import sys
import tempfile

# File -> the tables it defines (or includes from a header of its own folder).
TABLES = {
    "model/Sensors.cpp": ["SENSOR_WORDS", "DEFAULT_MIDI_CC"],
    "ui/MidiMainFrame.cpp": ["SENSOR_COLOURS"],
    "ui/SettingsHandlers.cpp": ["SENSOR_LINE_STYLES"],
    "tools/virtual-controller/ControllerState.cpp": ["SENSOR_NAMES"],
}
COUNT_LINE = "constexpr int SENSOR_COUNT = 2;"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    commands = {pathlib.Path(e["file"]).resolve(): e
                for e in json.loads((build / "compile_commands.json").read_text())}
    header = (source / "model/Sensors.h").read_text()
    if COUNT_LINE not in header:
        print(f"model/Sensors.h has no line \"{COUNT_LINE}\" to change", file=sys.stderr)
        return 1
    failures = 0
    with tempfile.TemporaryDirectory() as three:
        (pathlib.Path(three) / "model").mkdir()
        (pathlib.Path(three) / "model/Sensors.h").write_text(
            header.replace(COUNT_LINE, "constexpr int SENSOR_COUNT = 3;"))
        for file, tables in TABLES.items():
            entry = commands.get((source / file).resolve())
            if entry is None:
                print(f"{file}: not in compile_commands.json", file=sys.stderr)
                failures += 1
                continue
            argv = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
            # The copy is found before the source tree; nothing is written.
            argv = [argv[0], "-I" + three] + [a for a in argv[1:]]
            if "-o" in argv:
                at = argv.index("-o")
                del argv[at:at + 2]
            argv.append("-fsyntax-only")
            result = subprocess.run(argv, cwd=entry["directory"], capture_output=True, text=True)
            if result.returncode == 0:
                print(f"{file}: compiles with three sensors", file=sys.stderr)
                failures += 1
                continue
            for table in tables:
                if table not in result.stderr:
                    print(f"{file}: the error does not name {table}:\n{result.stderr[:2000]}",
                          file=sys.stderr)
                    failures += 1
            print(f"{file}: stops the build, naming {', '.join(tables)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
