#!/bin/sh
# Remakes the pictures of the user guide (docs/user-guide.md) and of the README from the built
# program, so that they can be taken again whenever the window changes.
#
#   scripts/screenshots.sh [SCENE...]      default: every scene
#
# Scenes and the pictures they make (in docs/images/, or in $OUT_DIR when that is set):
#   main-window        main-window.png              first look, both sensors at their defaults
#   large-font         main-window-large.png        the same with the desktop's font at 14 points
#   dark-theme         main-window-dark.png         the same on a dark desktop theme
#   curves             curves-bending.png, curves-symmetry.png, curves-ranges.png
#   select-controller  select-controller.png, select-controller-all.png
#   routing            routing.png, routing-refused.png
#   monitor            monitor.png                  live markers and readings on both curves
#   presets            presets.png                  log after save, Make permanent and load
#   edit-menu          edit-menu.png                the Edit menu naming the step to undo
#   curve-drag         curve-drag.png               a curve's end dragged with the mouse
#   calibrate          calibrate.png                the calibration dialog with its proposal
#   history            history.png                  the history of readings during a held tone
#   percent-axis       percent-axis.png             the input axis in percent of the breath
#   set-list           set-list.png                 the set list dialog, a footswitch just learnt
#   diagnose           diagnose-connection.png      Help > Diagnose connection…, another controller chosen
#   window-manager     main-window-openbox.png      under a window manager (openbox), its frame
#   wayland            main-window-wayland.png      as a Wayland client of a headless sway
#
# Everything runs privately: its own virtual display (Xvfb), session bus and accessibility bus,
# JACK server (dummy driver) and virtual controllers, and for every scene a fresh home and
# configuration directory. Each scene is set up through the program's configuration file and
# driven, where it needs a click, through the accessibility tree (AT-SPI) as a person would.
# Without a window manager windows have no title bar; the pictures of whole windows get one
# drawn above them, carrying the window's real title.
#
# BUILD_DIR picks the build directory (default: build); the program and the virtual controller
# are built there when needed. Needs Xvfb, xwininfo, ImageMagick (import, convert, montage),
# jackd, dbus-daemon and python3 with pyatspi (packages xvfb, x11-utils, imagemagick, jackd2,
# dbus, python3-pyatspi, at-spi2-core); the last two scenes openbox, and sway with grim.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
out_dir=${OUT_DIR:-$here/docs/images}
program=$build/app/MVLMidiBreathCtrl
vctrl=$build/tools/virtual-controller/mvl-virtual-controller
driver=$here/tests/e2e/program/atspi_driver.py
title="Morvaline MIDI Breath Controller"
# Breath and bite sensor (firmware 3, model 0x17).
controller="Breath Controller 3.1-17000001"
# The same firmware on a model without a bite sensor: the plot then holds the breath curve alone.
breath_only="Breath Controller 3.1-16000001"
all_scenes="main-window large-font dark-theme curves select-controller routing monitor presets edit-menu curve-drag calibrate history percent-axis set-list diagnose window-manager wayland"

say() { echo "screenshots.sh: $*" >&2; }
die() {
    say "$*"
    exit 1
}

# ---- what is needed ---------------------------------------------------------------------------

for tool in Xvfb xwininfo import convert montage jackd dbus-daemon dbus-send; do
    command -v "$tool" >/dev/null 2>&1 ||
        die "$tool is missing (packages: xvfb, x11-utils, imagemagick, jackd2, dbus)"
done
# pyatspi belongs to the system's Python; a python3 of another installation earlier in PATH
# would not find it.
python=${MVL_ATSPI_PYTHON:-}
if [ -z "$python" ]; then
    for candidate in /usr/bin/python3 python3; do
        if "$candidate" -c 'import pyatspi' >/dev/null 2>&1; then
            python=$candidate
            break
        fi
    done
fi
[ -n "$python" ] || die "no python3 with pyatspi (package python3-pyatspi)"

scenes=${*:-$all_scenes}
for scene in $scenes; do
    case " $all_scenes " in
    *" $scene "*) ;;
    *) die "unknown scene '$scene' (scenes: $all_scenes)" ;;
    esac
done

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMVL_BUILD_TESTS=OFF -DMVL_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target MVLMidiBreathCtrl mvl-virtual-controller -j"$(nproc)" >/dev/null ||
    die "the build failed; run: cmake --build $build --target MVLMidiBreathCtrl"

font=$(fc-match -f '%{file}' 'DejaVu Sans' 2>/dev/null || true)
bold=$(fc-match -f '%{file}' 'DejaVu Sans:bold' 2>/dev/null || true)
[ -n "$font" ] || font=DejaVu-Sans
[ -n "$bold" ] || bold=DejaVu-Sans-Bold

# ---- private session: display, buses, JACK ----------------------------------------------------

state=$(mktemp -d)
xvfb_pid=
bus_pid=
jack_started=
app_pid=
controller_pids=
holder_pids=
feeder_pid=

stop_pid() {
    if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
        kill "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}

program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

stop_scene_processes() {
    stop_pid "$feeder_pid"
    feeder_pid=
    # Closed as a person would, so that it leaves the JACK server cleanly: a killed client keeps
    # the server waiting for it, and the next program's start with it.
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null &&
        "$python" "$state/shots.py" --pid "$app_pid" quit 2>/dev/null; then
        n=0
        while [ "$n" -lt 50 ] && ! program_ended; do
            sleep 0.1
            n=$((n + 1))
        done
    fi
    stop_pid "$app_pid"
    app_pid=
    # Without a writer on its standard input a controller ends by itself, leaving JACK cleanly.
    for pid in $holder_pids; do
        stop_pid "$pid"
    done
    holder_pids=
    for pid in $controller_pids; do
        n=0
        while [ "$n" -lt 30 ] && kill -0 "$pid" 2>/dev/null; do
            sleep 0.1
            n=$((n + 1))
        done
        stop_pid "$pid"
    done
    controller_pids=
}

cleanup() {
    status=$?
    trap - EXIT INT TERM
    set +e
    stop_scene_processes
    [ -n "$jack_started" ] && "$here/scripts/jack-server.sh" stop "$state/jack" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    stop_pid "$xvfb_pid"
    if [ "$status" -ne 0 ] && [ -z "${KEEP_STATE:-}" ]; then
        say "(set KEEP_STATE=1 to keep the program's logs in the scratch directory)"
    fi
    if [ -n "${KEEP_STATE:-}" ]; then
        say "scratch directory kept: $state"
    else
        rm -rf "$state"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Polls a command every 0.1 s: wait_for SECONDS WHAT COMMAND [ARGUMENTS...]
wait_for() {
    limit=$(($1 * 10))
    what=$2
    shift 2
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -le "$limit" ] || die "timed out waiting for $what"
        sleep 0.1
    done
}

# Xvfb picks a free display itself and writes its number to descriptor 3. Without -noreset it
# starts over whenever its last client leaves, and a program starting at that moment finds no
# display.
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp -noreset 3>"$state/display" 2>"$state/xvfb.log" &
xvfb_pid=$!
display_number_written() {
    kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(cat "$state/xvfb.log")"
    [ -s "$state/display" ]
}
wait_for 10 "Xvfb to start" display_number_written
DISPLAY=:$(cat "$state/display")
export DISPLAY
wait_for 10 "display $DISPLAY to answer" sh -c 'xwininfo -root >/dev/null 2>&1'

# The session bus and the accessibility bus it launches live in a home of their own, and know no
# display, so nothing is announced on it for others.
mkdir -p "$state/session/home" "$state/session/run"
chmod 700 "$state/session/run"
bus_address="unix:path=$state/session/bus"
bus_pid=$(env -u DISPLAY HOME="$state/session/home" XDG_RUNTIME_DIR="$state/session/run" \
    dbus-daemon --session --address="$bus_address" --fork --print-pid) ||
    die "cannot start a session bus"
DBUS_SESSION_BUS_ADDRESS=$bus_address
export DBUS_SESSION_BUS_ADDRESS
a11y=$(env -u DISPLAY HOME="$state/session/home" XDG_RUNTIME_DIR="$state/session/run" \
    dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress) || die "no accessibility bus on the session bus (package at-spi2-core)"
AT_SPI_BUS_ADDRESS=$(echo "$a11y" | tr -d ' \t\n')
export AT_SPI_BUS_ADDRESS

JACK_DEFAULT_SERVER=mvl-shots-$$
export JACK_DEFAULT_SERVER
"$here/scripts/jack-server.sh" start "$state/jack" >/dev/null || die "cannot start a JACK server"
jack_started=1

# ---- the accessibility helper -----------------------------------------------------------------

# atspi_driver.py (the end-to-end tests' driver) presses buttons and reads the log; this one does
# what only the pictures need.
cat >"$state/shots.py" <<'PYTHON'
"""shots.py --pid PID COMMAND ARGUMENTS...

  extents plot|notebook|log|log-tail:N
                                the part's place on the screen as WxH+X+Y (log-tail:N: the
                                log's last N lines)
  slider INDEX VALUE            sets slider INDEX (0..7 breath, 8..15 bite) to VALUE
  combo INDEX ITEM              chooses ITEM in routing box INDEX (0..2 breath, 3..5 bite)
  check LABEL                   ticks the check box LABEL
  file TITLE PATH BUTTON        types PATH into the file dialog TITLE and presses BUTTON
  menu MENU ITEM                opens MENU of the menu bar and waits until ITEM shows in it
  quit                          chooses File > Exit
  pointer X Y [press|release]   moves the display's pointer to X Y (screen), then presses or
                                releases its first button there
  handles WxH+X+Y RGBFILE       the centres (screen, "X Y" a line, left to right) of the breath
                                curve's handles in RGBFILE, that part of the screen as raw RGB
"""
import sys
import time

import pyatspi

TIMEOUT = 15.0


class Failure(Exception):
    pass


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            yield from walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            continue


def role(node):
    try:
        return node.getRole()
    except Exception:
        return None


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def wait_for(what, find):
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            found = find()
        except Exception:
            found = None
        if found is not None:
            return found
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


def application(pid):
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    return wait_for("the program in the accessibility tree", find)


def all_of(app, wanted):
    return [node for node in walk(app) if role(node) == wanted]


def nth(app, wanted, index, what):
    def find():
        nodes = all_of(app, wanted)
        return nodes[index] if len(nodes) > index else None
    return wait_for(what, find)


def geometry(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return "%dx%d+%d+%d" % (box.width, box.height, box.x, box.y)


def extents(app, part):
    notebook = nth(app, pyatspi.ROLE_PAGE_TAB_LIST, 0, "the notebook")
    if part == "notebook":
        return geometry(notebook)
    if part == "plot":
        # The plot is the chart a screen reader hears as "Response curves".
        for node in all_of(app, pyatspi.ROLE_CHART):
            if node.name.startswith("Response curves"):
                return geometry(node)
        raise Failure("no plot (a chart named \"Response curves\")")
    if part == "log" or part.startswith("log-tail:"):
        log = None
        for node in all_of(app, pyatspi.ROLE_TEXT):
            if node.getState().contains(pyatspi.STATE_MULTI_LINE):
                log = node
        if log is None:
            raise Failure("no message log")
        if part == "log":
            return geometry(log)
        # The last N lines only: the log is scrolled to its end, so they sit at its bottom.
        count = int(part.split(":")[1])
        text = log.queryText()
        body = text.getText(0, -1).rstrip("\n")
        starts = [0] + [i + 1 for i, c in enumerate(body) if c == "\n"]
        first = starts[max(0, len(starts) - count)]
        top = text.getCharacterExtents(first, pyatspi.DESKTOP_COORDS)[1]
        box = log.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        top = max(top, box.y)
        return "%dx%d+%d+%d" % (box.width, box.y + box.height - top, box.x, top)
    raise Failure("unknown part " + part)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def pointer(x, y, button):
    """The display's own pointer, through the X server's test extension (libXtst comes with the
    toolkit): the program sees it as a person's mouse."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the display")
    display = ctypes.c_void_p(display)
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    x11.XFlush(display)
    if button:
        time.sleep(0.1)
        xtst.XTestFakeButtonEvent(display, 1, 1 if button == "press" else 0, 0)
        x11.XFlush(display)
    x11.XCloseDisplay(display)


def handles(geometry, path):
    """Squares of the breath curve's red, 7 pixels inside their frame: the curve's own line is
    too thin to hold one."""
    size, x0, y0 = geometry.split("+")[0], int(geometry.split("+")[1]), int(geometry.split("+")[2])
    width, height = (int(v) for v in size.split("x"))
    data = open(path, "rb").read()
    red = [[data[3 * (y * width + x):3 * (y * width + x) + 3] == b"\xff\x00\x00"
            for x in range(width)] for y in range(height)]
    run = [[0] * width for _ in range(height)]
    for y in range(height):
        count = 0
        for x in range(width):
            count = count + 1 if red[y][x] else 0
            run[y][x] = count
    centres = []
    for x in range(width):
        count = 0
        for y in range(height):
            count = count + 1 if run[y][x] >= 7 else 0
            if count >= 7:
                cx, cy = x - 3, y - 3
                if all(abs(cx - a) > 4 or abs(cy - b) > 4 for a, b in centres):
                    centres.append((cx, cy))
    return sorted((x0 + cx, y0 + cy) for cx, cy in centres)


def main(argv):
    if len(argv) < 4 or argv[1] != "--pid":
        raise Failure(__doc__)
    command, args = argv[3], argv[4:]
    if command == "handles":
        for x, y in handles(args[0], args[1]):
            print(x, y)
        return
    if command == "pointer":
        pointer(int(args[0]), int(args[1]), args[2] if len(args) > 2 else None)
        return
    app = application(int(argv[2]))
    if command == "extents":
        print(extents(app, args[0]))
    elif command == "slider":
        slider = nth(app, pyatspi.ROLE_SLIDER, int(args[0]), "slider " + args[0])
        slider.queryValue().currentValue = float(args[1])
    elif command == "combo":
        box = nth(app, pyatspi.ROLE_COMBO_BOX, int(args[0]), "routing box " + args[0])
        items = [name(node) for node in all_of(box, pyatspi.ROLE_MENU_ITEM)]
        if args[1] not in items:
            raise Failure("routing box %s has no item %r" % (args[0], args[1]))
        box.querySelection().selectChild(items.index(args[1]))
    elif command == "quit":
        def find():
            for node in all_of(app, pyatspi.ROLE_MENU_ITEM):
                if name(node) == "Exit":
                    return node
            return None
        press(wait_for("the menu item Exit", find))
    elif command == "check":
        def find():
            for node in all_of(app, pyatspi.ROLE_CHECK_BOX):
                if name(node) == args[0]:
                    return node
            return None
        box = wait_for("the check box " + args[0], find)
        if not box.getState().contains(pyatspi.STATE_CHECKED):
            press(box)
    elif command == "file":
        dialog_title, path, label = args

        def find_dialog():
            for node in all_of(app, pyatspi.ROLE_FILE_CHOOSER):
                if name(node) == dialog_title:
                    return node
            return None
        dialog = wait_for("the dialog " + dialog_title, find_dialog)
        entry = wait_for("the file name field",
                         lambda: next(iter(all_of(dialog, pyatspi.ROLE_TEXT)), None))
        entry.queryEditableText().setTextContents(path)
        time.sleep(0.3)

        def find_button():
            for node in all_of(dialog, pyatspi.ROLE_PUSH_BUTTON):
                if name(node) == label:
                    return node
            return None
        press(wait_for("the button " + label, find_button))
    elif command == "menu":
        menu_name, item_name = args

        def find_menu():
            for node in all_of(app, pyatspi.ROLE_MENU):
                if name(node) == menu_name:
                    return node
            return None
        wait_for("the menu " + menu_name, find_menu).queryAction().doAction(0)

        def find_item():
            for node in all_of(app, pyatspi.ROLE_MENU_ITEM):
                if name(node) == item_name and node.getState().contains(pyatspi.STATE_SHOWING):
                    return node
            return None
        wait_for("the menu item " + item_name, find_item)
    else:
        raise Failure("unknown command " + command)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except Failure as failure:
        sys.stderr.write("shots.py: %s\n" % failure)
        sys.exit(1)
PYTHON

shots() { "$python" "$state/shots.py" --pid "$app_pid" "$@"; }
drive() { "$python" "$driver" --pid "$app_pid" --timeout 15 "$@" >/dev/null; }

# ---- scenes -----------------------------------------------------------------------------------

# A fresh user for every scene: home, configuration (with a file of `key=value` lines written by
# conf) and runtime directory.
scene_dir=
begin_scene() {
    scene_dir=$state/scenes/$1
    mkdir -p "$scene_dir/home" "$scene_dir/config/gtk-3.0" "$scene_dir/run"
    chmod 700 "$scene_dir/run"
    # No blinking caret or fading scroll bars caught half-way.
    printf '[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\ngtk-overlay-scrolling=false\n' \
        >"$scene_dir/config/gtk-3.0/settings.ini"
    : >"$scene_dir/config/MVLMidiBreathCtrl.conf"
    HOME=$scene_dir/home
    XDG_CONFIG_HOME=$scene_dir/config
    XDG_RUNTIME_DIR=$scene_dir/run
    export HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR
}

# desktop_look FONT [dark]: the desktop's font (GTK's "family size") and, with `dark`, its theme's
# dark variant, as a user's GTK settings give them.
desktop_look() {
    printf 'gtk-font-name=%s\n' "$1" >>"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
    if [ "${2:-}" = dark ]; then
        printf 'gtk-application-prefer-dark-theme=true\n' >>"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
    fi
}

conf() {
    for line in "$@"; do
        printf '%s\n' "$line" >>"$XDG_CONFIG_HOME/MVLMidiBreathCtrl.conf"
    done
}

end_scene() {
    stop_scene_processes
    for out in "$scene_dir"/*.out; do
        [ -f "$out" ] || continue
        if grep '"event":"violation"' "$out" >&2; then
            say "warning: the virtual controller of scene $(basename "$scene_dir") saw the" \
                "protocol violations above"
        fi
    done
}

controller_ready() {
    if grep -q '"event":"error"' "$scene_dir/$1.out" 2>/dev/null; then
        die "the virtual controller '$1' did not start: $(cat "$scene_dir/$1.err")"
    fi
    grep -q '"event":"ready"' "$scene_dir/$1.out" 2>/dev/null
}

# start_controller NAME: a virtual controller reading commands from $scene_dir/NAME.in.
start_controller() {
    fifo="$scene_dir/$1.in"
    mkfifo "$fifo"
    "$vctrl" --api jack --name "$1" <"$fifo" >"$scene_dir/$1.out" 2>"$scene_dir/$1.err" &
    controller_pids="$controller_pids $!"
    # Keeps the controller's standard input open between commands.
    sleep 1000000 >"$fifo" &
    holder_pids="$holder_pids $!"
    wait_for 10 "the virtual controller '$1'" controller_ready "$1"
}

# send NAME COMMAND: one line to the controller's standard input.
send() { printf '%s\n' "$2" >"$scene_dir/$1.in"; }

events() { grep -c "\"event\":\"$2\"" "$scene_dir/$1.out" 2>/dev/null || true; }
at_least() { [ "$(events "$1" "$2")" -ge "$3" ]; }
wait_events() { wait_for 15 "$3 '$2' event(s) of the controller" at_least "$1" "$2" "$3"; }

start_program() {
    env -u NO_AT_BRIDGE MVL_MIDI_API=jack GSETTINGS_BACKEND=memory \
        "$program" >"$scene_dir/program.log" 2>&1 &
    app_pid=$!
}

# The id of the top-level window whose title begins with $1 and that is shown (under a window
# manager it sits inside the manager's frame, not on the root window itself).
window_id() {
    xwininfo -root -tree | grep -F "\"$1" | while read -r id rest; do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            echo "$id"
            break
        fi
    done
}

window_shown() {
    kill -0 "$app_pid" 2>/dev/null ||
        die "the program ended early; its output: $(cat "$scene_dir/program.log")"
    [ -n "$(window_id "$1")" ]
}

wait_window() { wait_for 20 "the window '$1'" window_shown "$1"; }

# Prints the window's geometry as WxH+X+Y, or its title with `title`.
window_info() {
    info=$(xwininfo -id "$(window_id "$1")")
    if [ "${2:-}" = title ]; then
        echo "$info" | sed -n 's/^xwininfo: Window id: [^"]*"\(.*\)"$/\1/p'
    else
        x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
        y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
        w=$(echo "$info" | sed -n 's/.*Width: *//p')
        h=$(echo "$info" | sed -n 's/.*Height: *//p')
        echo "${w}x${h}+${x}+${y}"
    fi
}

# Small files: a palette of 256 colours is plenty for a window.
finish_png() {
    mkdir -p "$out_dir"
    convert "$1" -strip +dither -colors 256 -define png:compression-level=9 "PNG8:$out_dir/$2"
    echo "$out_dir/$2"
}

grab() { import -window root -silent "$1"; }

# shoot_region GEOMETRY FILE: that part of the screen, as it is now, framed.
shoot_region() {
    grab "$state/root.png"
    convert "$state/root.png" -crop "$1" +repage -bordercolor '#9a9996' -border 1 \
        "$state/region.png"
    finish_png "$state/region.png" "$2"
}

# shoot_window TITLE FILE: the window with a title bar drawn above it, showing its real title.
shoot_window() {
    geometry=$(window_info "$1")
    caption=$(window_info "$1" title)
    grab "$state/root.png"
    width=${geometry%%x*}
    convert "$state/root.png" -crop "$geometry" +repage "$state/window.png"
    convert -size "${width}x30" xc:'#e8e8e7' -font "$bold" -pointsize 13 -fill '#2e3436' \
        -gravity center -annotate +0+0 "$caption" \
        -fill '#c0bfbc' -draw "rectangle 0,29 $width,29" "$state/titlebar.png"
    convert "$state/titlebar.png" "$state/window.png" -append \
        -bordercolor '#9a9996' -border 1 "$state/framed.png"
    finish_png "$state/framed.png" "$2"
}

# Lets the window finish drawing after the last change.
settle() { sleep "${1:-0.8}"; }

# ---- 1. the main window as a new user with a controller first sees it ------------------------

# first_look SCENE FILE FONT [dark]: the main window of a new user with a controller.
first_look() {
    begin_scene "$1"
    desktop_look "$3" "${4:-}"
    start_controller "$controller"
    conf "MIDI Device=$controller"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive wait-log "Settings sent to"
    settle
    shoot_window "$title" "$2"
    end_scene
}

scene_main_window() { first_look main-window main-window.png "DejaVu Sans 10"; }
scene_large_font() { first_look large-font main-window-large.png "DejaVu Sans 14"; }
scene_dark_theme() { first_look dark-theme main-window-dark.png "DejaVu Sans 10" dark; }

# ---- 2. what the curve settings do ------------------------------------------------------------

# plot_shot NAME KEY=VALUE...: the plot alone, for the breath sensor with these settings.
plot_shot() {
    shot=$1
    shift
    begin_scene "curve-$shot"
    conf "MIDI Device=$breath_only" "$@"
    start_program
    wait_window "$title"
    # The first upload finds no controller; by then the window has drawn itself.
    drive wait-log "is not plugged in"
    settle
    geometry=$(shots extents plot)
    grab "$state/root.png"
    convert "$state/root.png" -crop "$geometry" +repage -resize 50% "$state/curve-$shot.png"
    end_scene
}

scene_curves() {
    for b in 250 500 750 1000; do
        plot_shot "b$b" "Breath Bending=$b" "Breath Symmetry=500"
    done
    for s in 250 750; do
        plot_shot "s$s" "Breath Bending=750" "Breath Symmetry=$s"
    done
    # The lowest positions of steps 32, 96 and 112, as typing those values would give.
    plot_shot sensor "Breath Sensor Min=252" "Breath Sensor Max=756"
    plot_shot midi "Breath MIDI Min=252" "Breath MIDI Max=882"
    plot_shot inverted "Breath MIDI Min=1000" "Breath MIDI Max=0"

    # Labelled with the values the window's fields show.
    montage_row curves-bending.png "Bending (Symmetry 50 %)" \
        "Bending -50 %=b250" "Bending 0 %=b500" "Bending +50 %=b750" "Bending +100 %=b1000"
    montage_row curves-symmetry.png "Symmetry (Bending +50 %)" \
        "Symmetry 25 %=s250" "Symmetry 50 %=b750" "Symmetry 75 %=s750"
    montage_row curves-ranges.png "Input and output range" \
        "Sensor Min 32, Sensor Max 96=sensor" "MIDI Min 32, MIDI Max 112=midi" \
        "MIDI Min 127, MIDI Max 0=inverted"
}

# montage_row FILE TITLE "LABEL=SHOT"...: the plots side by side under TITLE, each labelled.
montage_row() {
    file=$1
    heading=$2
    shift 2
    tiles=$#
    list=$state/montage-args
    : >"$list"
    for pair in "$@"; do
        printf '%s\n' "${pair%%=*}" "$state/curve-${pair#*=}.png" >>"$list"
    done
    set --
    # ImageMagick reads "%" as the start of an escape: "%%" is a percent sign.
    while IFS= read -r label && IFS= read -r image; do
        set -- "$@" -label "$(printf '%s' "$label" | sed 's/%/%%/g')" "$image"
    done <"$list"
    montage -font "$font" -pointsize 13 -background white "$@" \
        -tile "${tiles}x1" -geometry +10+6 "$state/row.png"
    convert "$state/row.png" -background white -font "$bold" -pointsize 14 -gravity north \
        -splice 0x28 -annotate +0+8 "$(printf '%s' "$heading" | sed 's/%/%%/g')" "$state/titled.png"
    finish_png "$state/titled.png" "$file"
}

# ---- 3. choosing the controller ---------------------------------------------------------------

scene_select_controller() {
    begin_scene select-controller
    start_controller "$controller"
    start_controller "Software Synth"
    # An empty configuration: the first start asks for the controller before the window opens.
    start_program
    wait_window "Select controller"
    settle
    shoot_window "Select controller" select-controller.png
    shots check "Include all MIDI devices in this computer"
    settle
    shoot_window "Select controller" select-controller-all.png
    # Out of the dialog, so that the program can be closed from its menu.
    drive click Cancel
    wait_window "$title"
    end_scene
}

# ---- 4. routing -------------------------------------------------------------------------------

scene_routing() {
    begin_scene routing
    start_controller "$controller"
    conf "MIDI Device=$controller" "Breath MIDI Message=2" "Bite MIDI Message=1"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    # Aftertouch for the breath sensor as well: the bite sensor already sends it on channel 1,
    # so the program refuses and the box goes back to Pitch Bend Up.
    shots combo 1 Aftertouch
    drive wait-log "Failed changing MIDI Message for Breath sensor"
    settle
    shoot_region "$(shots extents notebook)" routing.png
    shoot_region "$(shots extents log-tail:1)" routing-refused.png
    end_scene
}

# ---- 5. monitor mode --------------------------------------------------------------------------

scene_monitor() {
    begin_scene monitor
    start_controller "$controller"
    conf "MIDI Device=$controller" "Breath Bending=720" "Breath Symmetry=450" \
        "Bite Sensor Min=120" "Bite Sensor Max=880"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive click "Enable Monitor"
    drive wait-log "Monitor enabled"
    # A steady breath and a light bite, held while the picture is taken: a marker stays up for
    # less than a second after the last reading.
    (
        n=0
        while [ "$n" -lt 40 ]; do
            send "$controller" "breath 84"
            send "$controller" "bite 40"
            sleep 0.1
            n=$((n + 1))
        done
    ) &
    feeder_pid=$!
    wait_events "$controller" sent 10
    settle 1
    shoot_window "$title" monitor.png
    end_scene
}

# The history of readings below the plot: a swell of the breath to a held tone with a light bite,
# taken three seconds into the held tone, when the markers have gone and the traces still run to
# "0 s".
scene_history() {
    begin_scene history
    start_controller "$controller"
    conf "MIDI Device=$controller" "Breath Attack Filter=150" "Show History Of Readings=1"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive click "Enable Monitor"
    drive wait-log "Monitor enabled"
    for value in 0 8 20 36 52 66 78 88 95 100 98 96 95 95; do
        send "$controller" "breath $value"
        sleep 0.1
    done
    for value in 10 25 40 38; do
        send "$controller" "bite $value"
        sleep 0.15
    done
    wait_events "$controller" sent 18
    settle 3
    shoot_window "$title" history.png
    end_scene
}

# The input axis in percent of the breath, with Sensor Max at 80 % (shown as the step 102).
scene_percent_axis() {
    begin_scene percent-axis
    start_controller "$controller"
    conf "MIDI Device=$controller" "Input Axis In Percent=1" "Breath Sensor Max=804" \
        "Breath Bending=640"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    settle
    shoot_window "$title" percent-axis.png
    end_scene
}

# ---- 6. saving, making permanent, loading -----------------------------------------------------

scene_presets() {
    begin_scene presets
    start_controller "$controller"
    conf "MIDI Device=$controller" "Breath Bending=640" "Breath Symmetry=420" \
        "Breath Sensor Min=60" "Breath Attack Filter=150"
    mkdir -p "$scene_dir/presets"
    preset="$scene_dir/presets/Bright lead.mvl"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive click "Save preset"
    shots file "Save presets" "$preset" Save
    drive wait-log "Preset Bright lead.mvl saved"
    # A change after saving; Make permanent keeps it in the controller and the configuration.
    shots slider 0 300
    wait_events "$controller" upload 4
    drive click "Make permanent"
    drive wait-log "Permanent changes successful"
    wait_events "$controller" store 1
    # Back to the saved sound.
    drive click "Load preset"
    shots file "Load presets" "$preset" Open
    drive wait-log "Preset Bright lead.mvl loaded"
    wait_events "$controller" upload 6
    settle
    shoot_window "$title" presets.png
    end_scene
}

# ---- 7. the Edit menu -------------------------------------------------------------------------

# A bending tried and thrown away with Reset sensitivity: the menu offers to take the reset back.
scene_edit_menu() {
    begin_scene edit-menu
    start_controller "$controller"
    conf "MIDI Device=$controller" "Breath Bending=700" "Breath Symmetry=400"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive click "Reset sensitivity"
    wait_events "$controller" upload 4
    shots menu Edit "Undo Reset sensitivity (Breath)" ||
        die "the Edit menu did not open"
    settle
    shoot_window "$title" edit-menu.png
    end_scene
}

# ---- a curve shaped with the mouse -------------------------------------------------------------

# The upper end of the breath curve dragged left, caught while the button is still down: the
# handles, the reading beside the pointer and the fields following the drag.
scene_curve_drag() {
    begin_scene curve-drag
    start_controller "$controller"
    conf "MIDI Device=$controller" "Breath Bending=650" "Breath Symmetry=500"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive wait-log "Settings sent to"
    settle
    geometry=$(shots extents plot)
    size=${geometry%%+*}
    left=$(echo "$geometry" | cut -d+ -f2)
    top=$(echo "$geometry" | cut -d+ -f3)
    # The pointer over the plot shows the handles.
    shots pointer $((left + ${size%x*} / 2)) $((top + ${size#*x} / 2))
    settle 0.5
    grab "$state/root.png"
    convert "$state/root.png" -crop "$geometry" +repage -depth 8 "rgb:$state/plot.rgb"
    shots handles "$geometry" "$state/plot.rgb" >"$state/handles"
    [ "$(wc -l <"$state/handles")" -eq 3 ] ||
        die "the plot shows $(wc -l <"$state/handles") handles instead of 3"
    read -r lower_x lower_y <"$state/handles"
    upper=$(tail -n 1 "$state/handles")
    upper_x=${upper% *}
    upper_y=${upper#* }
    # 25 steps to the left: full output at step 102, 80 % of the breath.
    step_px=$(((upper_x - lower_x) * 100 / 127))
    shots pointer "$upper_x" "$upper_y" press
    for n in 1 2 3 4 5; do
        shots pointer $((upper_x - n * 5 * step_px / 100)) "$upper_y"
        sleep 0.1
    done
    settle
    shoot_window "$title" curve-drag.png
    shots pointer $((upper_x - 25 * step_px / 100)) "$upper_y" release
    wait_events "$controller" upload 4
    end_scene
}

# ---- 8. calibrating --------------------------------------------------------------------------

# play VALUE...: raw breath readings, one per monitor tick.
play() {
    for value in "$@"; do
        send "$controller" "breath $value"
        sleep 0.15
    done
}

scene_calibrate() {
    begin_scene calibrate
    start_controller "$controller"
    conf "MIDI Device=$controller" "Breath Bending=640" "Breath Symmetry=450"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive click "Calibrate…"
    wait_window Calibrate
    # The straight table for the breath sensor (and the bite sensor's own settings).
    wait_events "$controller" upload 4
    drive wait-text "Step 1 of 3"
    play 1 3 2
    drive wait-text "highest so far: 3"
    drive click Next
    drive wait-text "Step 2 of 3"
    play 18 30 41 36
    drive wait-text "highest so far: 41"
    drive click Next
    drive wait-text "Step 3 of 3"
    play 70 96 118 104
    drive wait-text "highest so far: 118"
    drive click Next
    drive wait-text "Proposal:"
    settle
    shoot_window Calibrate calibrate.png
    drive click Cancel
    end_scene
}

# ---- 9. a set list for the stage --------------------------------------------------------------

scene_set_list() {
    begin_scene set-list
    start_controller "$controller"
    # A second device that is no controller, whose raw messages are a footswitch's.
    start_controller "FS-1 Footswitch"
    show=$scene_dir/home/show
    mkdir -p "$show"
    cp "$build/share/MVLMidiBreathCtrl/presets/strong-attack.mvl" "$show/brass.mvl"
    cp "$build/share/MVLMidiBreathCtrl/presets/soft-start.mvl" "$show/ballad.mvl"
    cp "$build/share/MVLMidiBreathCtrl/presets/linear.mvl" "$show/flute.mvl"
    cat >"$show/tonight.json" <<'JSON'
{"Format Version": 1, "Entries": [
  {"Name": "Opener", "Preset": "brass.mvl", "Program Change": 1},
  {"Name": "Slow one", "Preset": "ballad.mvl", "Program Change": 3, "Channel": 1},
  {"Name": "Encore", "Preset": "flute.mvl", "Program Change": 4}
]}
JSON
    conf "MIDI Device=$controller" "Set List=$show/tonight.json" "LastPreset=$show/flute.mvl"
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive click "Set list…"
    wait_window "Set list"
    drive wait-text "3 entries"
    # The third entry is selected when the dialog opens on it: learn its footswitch.
    drive click Learn
    drive wait-text "Press the footswitch"
    send "FS-1 Footswitch" "raw b0 50 7f"
    drive wait-text "Encore: Control Change 80 on channel 1"
    settle
    shoot_window "Set list" set-list.png
    drive click Close
    end_scene
}

# ---- 10. diagnosing the connection -------------------------------------------------------------

scene_diagnose() {
    begin_scene diagnose
    # The controller chosen before is not the one plugged in: one problem, and what to do.
    start_controller "$controller"
    conf "MIDI Device=Breath Controller 2.0-18000001"
    start_program
    wait_window "$title"
    drive click "Diagnose connection…"
    wait_window "Diagnose connection"
    drive wait-text "Configuration"
    settle
    shoot_window "Diagnose connection" diagnose-connection.png
    drive click Close
    end_scene
}

# ---- 9. under a window manager, and on Wayland ---------------------------------------------------

# The window as openbox frames it, at the place it was left.
scene_window_manager() {
    begin_scene window-manager
    desktop_look "DejaVu Sans 10"
    start_controller "$controller"
    conf "MIDI Device=$controller" "Window X=40" "Window Y=30" "Window Width=1000" \
        "Window Height=640" "Window Maximized=0"
    HOME=$scene_dir/home openbox >"$scene_dir/openbox.log" 2>&1 &
    wm_pid=$!
    wait_for 10 "openbox to start" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
    start_program
    wait_window "$title"
    wait_events "$controller" upload 2
    drive wait-log "Settings sent to"
    settle
    id=$(window_id "$title")
    extents=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
    left=${extents%%,*}
    rest=${extents#*,}
    right=${rest%%,*}
    rest=${rest#*,}
    top=${rest%%,*}
    bottom=${rest#*,}
    geometry=$(window_info "$title")
    size=${geometry%%+*}
    at=${geometry#*+}
    w=$((${size%x*} + left + right))
    h=$((${size#*x} + top + bottom))
    x=$((${at%+*} - left))
    y=$((${at#*+} - top))
    grab "$state/root.png"
    convert "$state/root.png" -crop "${w}x${h}+${x}+${y}" +repage "$state/openbox.png"
    finish_png "$state/openbox.png" main-window-openbox.png
    end_scene
    stop_pid "$wm_pid"
}

# The window as a Wayland client of sway (headless, without Xwayland), taken with grim. sway
# refuses to run as root: then it runs as "nobody", in a folder of its own.
scene_wayland() {
    begin_scene wayland
    desktop_look "DejaVu Sans 10"
    start_controller "$controller"
    conf "MIDI Device=$controller"
    sway_dir=$(mktemp -d /tmp/mvl-sway-XXXXXX)
    mkdir -p "$sway_dir/run" "$sway_dir/home"
    chmod 755 "$sway_dir"
    chmod 700 "$sway_dir/run"
    printf 'output HEADLESS-1 resolution 1100x720\ndefault_border none\n' >"$sway_dir/sway.conf"
    chmod 644 "$sway_dir/sway.conf"
    as_user=""
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody "$sway_dir/run" "$sway_dir/home"
        as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
    fi
    # shellcheck disable=SC2086
    $as_user env -i HOME="$sway_dir/home" XDG_RUNTIME_DIR="$sway_dir/run" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman PATH=/usr/bin:/bin \
        sway -c "$sway_dir/sway.conf" >"$scene_dir/sway.log" 2>&1 &
    sway_pid=$!
    wait_for 15 "sway to start" test -S "$sway_dir/run/wayland-1"
    env -u NO_AT_BRIDGE -u DISPLAY MVL_MIDI_API=jack GSETTINGS_BACKEND=memory GDK_BACKEND=wayland \
        WAYLAND_DISPLAY="$sway_dir/run/wayland-1" "$program" >"$scene_dir/program.log" 2>&1 &
    app_pid=$!
    wait_events "$controller" upload 2
    drive wait-log "Settings sent to"
    settle 1.5
    WAYLAND_DISPLAY="$sway_dir/run/wayland-1" grim "$state/wayland.png" ||
        die "grim could not take the picture: $(cat "$scene_dir/sway.log")"
    convert "$state/wayland.png" -bordercolor '#9a9996' -border 1 "$state/wayland-framed.png"
    finish_png "$state/wayland-framed.png" main-window-wayland.png
    end_scene
    stop_pid "$sway_pid"
    rm -rf "$sway_dir"
}

for scene in $scenes; do
    say "scene $scene"
    case $scene in
    main-window) scene_main_window ;;
    large-font) scene_large_font ;;
    dark-theme) scene_dark_theme ;;
    curves) scene_curves ;;
    select-controller) scene_select_controller ;;
    routing) scene_routing ;;
    monitor) scene_monitor ;;
    presets) scene_presets ;;
    edit-menu) scene_edit_menu ;;
    curve-drag) scene_curve_drag ;;
    calibrate) scene_calibrate ;;
    history) scene_history ;;
    percent-axis) scene_percent_axis ;;
    set-list) scene_set_list ;;
    window-manager) scene_window_manager ;;
    wayland) scene_wayland ;;
    diagnose) scene_diagnose ;;
    esac
done
