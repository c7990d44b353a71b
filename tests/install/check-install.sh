#!/bin/sh
# Checks of the installed layout, run by CTest (tests/install/CMakeLists.txt).
#
#   check-install.sh stage BUILD STAGE        install BUILD into STAGE (DESTDIR, prefix /usr)
#   check-install.sh CHECK STAGE UDEV_DIR     one check of the staged tree: files, icons,
#                                             desktop, metainfo, mime, udev, manual
#   check-install.sh presets STAGE CHECKER    the starter presets, read back by CHECKER
#                                             (mvl-make-starter-presets of the build)
#
# UDEV_DIR is the rules directory as configured (relative to the prefix or absolute).
set -u

APP_ID=com.morvaline.MVLMidiBreathCtrl
RULES_NAME=70-mvl-breath-controller.rules
ICON_SIZES="16 32 48 256"
PRESET_TYPE=application/x-mvl-preset
STARTER_PRESETS="bite-as-pitch-bend linear soft-start strong-attack"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*" >&2
    exit 1
}
need() {
    command -v "$1" >/dev/null 2>&1 ||
        die "$1 is not installed (Debian package $2); this check needs it"
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures problem(s) found" >&2
        exit 1
    fi
    echo "ok"
    exit 0
}

[ $# -eq 3 ] || die "usage: check-install.sh stage BUILD STAGE | CHECK STAGE UDEV_DIR"
if [ "$1" = stage ]; then
    rm -rf "$3"
    DESTDIR=$3 cmake --install "$2" --prefix /usr || die "cmake --install failed"
    finish
fi
check=$1
stage=$2
udev_dir=$3
prefix=$stage/usr
case $udev_dir in
/*) rules_dir=$stage$udev_dir ;;
*) rules_dir=$prefix/$udev_dir ;;
esac
share=$prefix/share
desktop=$share/applications/$APP_ID.desktop
metainfo=$share/metainfo/$APP_ID.metainfo.xml
mime=$share/mime/packages/$APP_ID.xml

# Value of KEY in the [Desktop Entry] group.
desktop_value() {
    sed -n '/^\[Desktop Entry\]/,/^\[/p' "$desktop" | sed -n "s/^$1=//p" | head -n 1
}

check_files() {
    # Everything the install must hold, and nothing else: a stray file (a test binary, a static
    # library, a header) would end up in the package.
    expected=$(mktemp)
    actual=$(mktemp)
    {
        echo "usr/bin/MVLMidiBreathCtrl"
        echo "usr/bin/mvlctl"
        echo "usr/bin/mvl-virtual-controller"
        echo "usr/share/man/man1/mvlctl.1.gz"
        echo "usr/share/applications/$APP_ID.desktop"
        echo "usr/share/metainfo/$APP_ID.metainfo.xml"
        echo "usr/share/mime/packages/$APP_ID.xml"
        for size in $ICON_SIZES; do
            echo "usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"
        done
        echo "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
        echo "${rules_dir#"$stage"/}/$RULES_NAME"
        for preset in $STARTER_PRESETS; do
            echo "usr/share/MVLMidiBreathCtrl/presets/$preset.mvl"
        done
    } | LC_ALL=C sort >"$expected"
    (cd "$stage" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$actual"
    missing=$(LC_ALL=C comm -23 "$expected" "$actual")
    extra=$(LC_ALL=C comm -13 "$expected" "$actual")
    rm -f "$expected" "$actual"
    [ -z "$missing" ] || fail "not installed: $(echo "$missing" | tr '\n' ' ')"
    [ -z "$extra" ] || fail "installed but not expected: $(echo "$extra" | tr '\n' ' ')"
    for program in MVLMidiBreathCtrl mvlctl mvl-virtual-controller; do
        [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
    done
}

check_manual() {
    need groff groff-base
    page=$share/man/man1/mvlctl.1.gz
    [ -f "$page" ] || die "no manual page for mvlctl"
    # Rendered with every warning on: a page that groff complains about reads wrongly in man.
    warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "groff warns about mvlctl.1: $warnings"
    text=$(gzip -dc "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null)
    # Every command and option the program takes is described.
    for word in list upload apply monitor export import --all --device --bite --permanent \
        --preset --json --help MVL_MIDI_API "EXIT STATUS"; do
        echo "$text" | grep -q -- "$word" || fail "the manual page does not mention $word"
    done
    # The version is filled in.
    gzip -dc "$page" | grep -q '@PROJECT_VERSION@' && fail "the manual page's version is not filled in"
    return 0
}

check_icons() {
    need identify imagemagick
    for size in $ICON_SIZES; do
        png=$share/icons/hicolor/${size}x$size/apps/$APP_ID.png
        [ -f "$png" ] || { fail "no ${size}x$size icon"; continue; }
        # Read the header ourselves as well: a file named .png must be one.
        signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
        [ "$signature" = 89504e470d0a1a0a ] || fail "${size}x$size icon is not a PNG file"
        info=$(identify -format '%m %w %h %A' "$png" 2>&1) || { fail "${size}x$size icon: $info"; continue; }
        # shellcheck disable=SC2086 # split into its fields
        set -- $info
        [ "$2x$3" = "${size}x$size" ] || fail "${size}x$size icon is $2x$3 pixels"
        # The rounded tile needs transparent corners.
        [ "$4" = Blend ] || [ "$4" = True ] || fail "${size}x$size icon has no alpha channel"
    done
    svg=$share/icons/hicolor/scalable/apps/$APP_ID.svg
    info=$(identify -format '%m %w %h' "$svg" 2>&1) || { fail "scalable icon does not load: $info"; return; }
    # shellcheck disable=SC2086 # split into its fields
    set -- $info
    [ "$1" = SVG ] || [ "$1" = MSVG ] || fail "scalable icon reads as $1, not SVG"
    [ "$2" = "$3" ] || fail "scalable icon is not square ($2x$3)"
}

check_desktop() {
    need desktop-file-validate desktop-file-utils
    [ -f "$desktop" ] || die "no desktop entry"
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
    [ "$(desktop_value Name)" = "Morvaline MIDI Breath Controller" ] ||
        fail "Name is '$(desktop_value Name)', not the program's title"
    [ "$(desktop_value Type)" = Application ] || fail "Type is not Application"
    # The command must be an installed program, found by name on the PATH (no build paths).
    exec_line=$(desktop_value Exec)
    command=${exec_line%% *}
    case $command in
    */*) fail "Exec names a path ($command); the program is found on the PATH" ;;
    *) [ -x "$prefix/bin/$command" ] || fail "Exec runs $command, which is not installed" ;;
    esac
    # The preset file given as the one argument: a single file, as the command line takes.
    case " $exec_line " in
    *" %f "*) ;;
    *) fail "Exec does not pass a file with %f: $exec_line" ;;
    esac
    icon=$(desktop_value Icon)
    [ -f "$share/icons/hicolor/48x48/apps/$icon.png" ] ||
        fail "Icon $icon has no installed 48x48 theme icon"
    mime_types=$(desktop_value MimeType)
    for type in $(echo "$mime_types" | tr ';' ' '); do
        grep -q "type=\"$type\"" "$mime" || fail "MimeType $type is not defined by the installed mime package"
    done
    case ";$mime_types" in
    *";$PRESET_TYPE;"*) ;;
    *) fail "the desktop entry does not open preset files ($PRESET_TYPE)" ;;
    esac
}

check_metainfo() {
    need appstreamcli appstream
    [ -f "$metainfo" ] || die "no metainfo"
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
    id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo" | head -n 1)
    [ "$id" = "$APP_ID" ] || fail "metainfo id is '$id', not $APP_ID"
    launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
    [ -f "$share/applications/$launchable" ] ||
        fail "metainfo launches '$launchable', which is not an installed desktop entry"
    binaries=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo")
    [ -n "$binaries" ] || fail "metainfo provides no binary"
    for binary in $binaries; do
        [ -x "$prefix/bin/$binary" ] || fail "metainfo provides $binary, which is not installed"
    done
    name=$(sed -n 's|^  <name>\(.*\)</name>.*|\1|p' "$metainfo")
    [ "$name" = "$(desktop_value Name)" ] || fail "metainfo name '$name' differs from the desktop entry's"
}

check_mime() {
    need update-mime-database shared-mime-info
    [ -f "$mime" ] || die "no mime package"
    # Compile the package alone, as the system does on installation, and look the name up.
    data=$(mktemp -d)
    database=$data/mime
    mkdir -p "$database/packages"
    cp "$mime" "$database/packages/"
    # XDG_DATA_DIRS names the scratch directory only to keep the tool from warning that it is
    # not searched.
    if XDG_DATA_DIRS=$data update-mime-database "$database" 2>"$data/errors" &&
        [ ! -s "$data/errors" ]; then
        grep -qx "[0-9]*:$PRESET_TYPE:\*\.mvl" "$database/globs2" ||
            fail "*.mvl does not map to $PRESET_TYPE: $(cat "$database/globs2")"
    else
        fail "update-mime-database rejects the mime package: $(cat "$data/errors")"
    fi
    rm -rf "$data"
}

# The rule file's lines as tokens: "LINE<TAB>KEY<TAB>OPERATOR<TAB>VALUE", or
# "LINE<TAB>!<TAB>message" where a line does not parse. Comments and blank lines give nothing.
udev_tokens() {
    awk '
    {
        line = $0
        sub(/^[ \t]+/, "", line)
        if (line == "" || substr(line, 1, 1) == "#")
            next
        while (1) {
            if (!match(line, /^[A-Z_]+([{][^}]*[}])?/)) {
                print NR "\t!\texpected a key at: " line
                next
            }
            key = substr(line, 1, RLENGTH)
            line = substr(line, RLENGTH + 1)
            sub(/^[ \t]*/, "", line)
            if (!match(line, /^(==|!=|\+=|-=|:=|=)/)) {
                print NR "\t!\texpected an operator after " key
                next
            }
            op = substr(line, 1, RLENGTH)
            line = substr(line, RLENGTH + 1)
            sub(/^[ \t]*/, "", line)
            if (!match(line, /^"[^"]*"/)) {
                print NR "\t!\texpected a quoted value after " key op
                next
            }
            value = substr(line, 2, RLENGTH - 2)
            line = substr(line, RLENGTH + 1)
            print NR "\t" key "\t" op "\t" value
            sub(/^[ \t]*/, "", line)
            if (line == "")
                next
            if (substr(line, 1, 1) != ",") {
                print NR "\t!\texpected a comma before: " line
                next
            }
            line = substr(line, 2)
            sub(/^[ \t]*/, "", line)
        }
    }' "$1"
}

check_udev() {
    rules=$rules_dir/$RULES_NAME
    [ -f "$rules" ] || die "no udev rule at $rules"
    # uaccess is applied by 73-seat-late.rules: a rule that sorts after it tags too late.
    case $RULES_NAME in
    [0-9][0-9]-*.rules) ;;
    *) fail "$RULES_NAME does not have the NN-name.rules form" ;;
    esac
    first=$(printf '%s\n%s\n' "$RULES_NAME" 73-seat-late.rules | LC_ALL=C sort | head -n 1)
    [ "$first" = "$RULES_NAME" ] || fail "$RULES_NAME sorts after 73-seat-late.rules"

    tokens=$(mktemp)
    udev_tokens "$rules" >"$tokens"
    grants=0
    current=0
    kernel="" product="" uaccess=0
    # Judged per rule line: every key with an operator of its kind, and a line that grants
    # uaccess must be narrowed to the controller's hidraw nodes.
    judge_line() {
        [ "$uaccess" -eq 1 ] || return 0
        grants=$((grants + 1))
        # The patterns, tried as udev tries them (shell globs) on names that must and must not match.
        # shellcheck disable=SC2194,SC2254 # the rule's values are the patterns
        case hidraw0 in $kernel) ;; *) fail "line $current: KERNEL \"$kernel\" misses hidraw0" ;; esac
        # shellcheck disable=SC2194,SC2254
        case hiddev0 in $kernel) fail "line $current: KERNEL \"$kernel\" also takes hiddev0" ;; esac
        [ -n "$kernel" ] || fail "line $current grants uaccess without KERNEL==\"hidraw*\""
        [ -n "$product" ] || fail "line $current grants uaccess without matching ATTRS{product}"
        # shellcheck disable=SC2254
        for name in "Breath Controller" "Breath Controller 3.1-17000000" "Breath Controller 1.5-0"; do
            case $name in $product) ;; *) fail "line $current: ATTRS{product} \"$product\" misses \"$name\"" ;; esac
        done
        # shellcheck disable=SC2254
        for name in "USB MIDI Keyboard" "" "Other Breath Controller"; do
            case $name in $product) fail "line $current: ATTRS{product} \"$product\" also takes \"$name\"" ;; esac
        done
    }
    while IFS="$(printf '\t')" read -r number key op value; do
        if [ "$number" != "$current" ]; then
            judge_line
            current=$number kernel="" product="" uaccess=0
        fi
        if [ "$key" = "!" ]; then
            fail "line $number: $op"
            continue
        fi
        case $key in
        ACTION | DEVPATH | KERNEL | KERNELS | SUBSYSTEM | SUBSYSTEMS | DRIVER | DRIVERS | ATTRS\{*\} | TAGS | CONST\{*\} | TEST | TEST\{*\} | PROGRAM | RESULT)
            kind=match ;;
        OWNER | GROUP | MODE | RUN | RUN\{*\} | LABEL | GOTO | IMPORT\{*\} | OPTIONS | SECLABEL\{*\})
            kind=assign ;;
        NAME | SYMLINK | ATTR\{*\} | SYSCTL\{*\} | ENV\{*\} | TAG)
            kind=either ;;
        *)
            fail "line $number: unknown key $key"
            continue ;;
        esac
        case $kind:$op in
        match:== | match:!= | assign:= | assign:+= | assign:-= | assign::= | either:*) ;;
        match:*) fail "line $number: $key is a match key, but has the assignment $op" ;;
        assign:*) fail "line $number: $key is assigned, but has the comparison $op" ;;
        esac
        case $key$op$value in
        KERNEL==*) kernel=$value ;;
        ATTRS\{product\}==*) product=$value ;;
        TAG+=uaccess) uaccess=1 ;;
        TAG==uaccess) fail "line $number: TAG==\"uaccess\" compares instead of adding the tag" ;;
        esac
    done <"$tokens"
    judge_line
    rm -f "$tokens"
    [ "$grants" -ge 1 ] || fail "no rule adds TAG+=\"uaccess\""
}

check_presets() {
    checker=$udev_dir
    folder=$share/MVLMidiBreathCtrl/presets
    [ -d "$folder" ] || die "no starter preset folder at $folder"
    for preset in $STARTER_PRESETS; do
        file=$folder/$preset.mvl
        [ -f "$file" ] || { fail "starter preset $preset.mvl is not installed"; continue; }
        # Read-only: the player's changes go to a folder of their own.
        mode=$(stat -c %a "$file")
        [ "$mode" = 444 ] || fail "$preset.mvl has mode $mode, not read-only 444"
        size=$(stat -c %s "$file")
        [ "$size" = 177 ] || fail "$preset.mvl is $size bytes, not a preset file's 177"
    done
    "$checker" check "$folder" || fail "the installed starter presets do not read back as made"
}

case $check in
files) check_files ;;
presets) check_presets ;;
icons) check_icons ;;
desktop) check_desktop ;;
metainfo) check_metainfo ;;
mime) check_mime ;;
udev) check_udev ;;
manual) check_manual ;;
*) die "unknown check $check" ;;
esac
finish
