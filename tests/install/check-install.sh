#!/bin/sh
# Checks of the installed layout, run by CTest (tests/install/CMakeLists.txt).
#
#   check-install.sh stage BUILD STAGE        install BUILD into STAGE (DESTDIR, prefix /usr)
#   check-install.sh CHECK STAGE UDEV_DIR     one check of the staged tree: files, modes, icons,
#                                             desktop, metainfo, mime, udev, manual, changelog
#                                             (the copyright file: check-copyright.py)
#   check-install.sh presets STAGE CHECKER    the starter presets, read back by CHECKER
#                                             (mvl-make-starter-presets of the build)
#   check-install.sh starter-folder STAGE -   a player cannot replace a starter preset (needs
#                                             root to stage a root-owned folder; else skipped)
#
# UDEV_DIR is the rules directory as configured (relative to the prefix or absolute).
set -u

APP_ID=com.morvaline.MVLMidiBreathCtrl
RULES_NAME=70-mvl-breath-controller.rules
ICON_SIZES="16 32 48 256"
PRESET_TYPE=application/x-mvl-preset
STARTER_PRESETS="bite-as-pitch-bend linear soft-start strong-attack"
PROGRAMS="MVLMidiBreathCtrl mvlctl mvl-virtual-controller"
DOC=usr/share/doc/mvlmidibreathctrl
SKIP=77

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
    # The umask the package is built with (scripts/package.sh).
    umask 022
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
        for program in $PROGRAMS; do
            echo "usr/share/man/man1/$program.1.gz"
        done
        echo "$DOC/copyright"
        echo "$DOC/changelog.gz"
        echo "usr/share/applications/$APP_ID.desktop"
        echo "usr/share/metainfo/$APP_ID.metainfo.xml"
        echo "usr/share/mime/packages/$APP_ID.xml"
        for size in $ICON_SIZES; do
            echo "usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"
        done
        echo "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
        echo "${rules_dir#"$stage"/}/$RULES_NAME"
        echo "${prefix#"$stage"/}/lib/systemd/user/mvlctl-follow@.service"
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

# A manual page as man shows it to a reader: plain text, wide enough that no line of a list breaks.
rendered() {
    MANWIDTH=200 man --nh --nj -l "$share/man/man1/$1.1.gz" 2>/dev/null | col -b
}
# The lines of the section headed $1 (a heading is a line of capitals at the margin).
section() {
    awk -v heading="$1" '/^[A-Z][A-Z ]*$/ { inside = ($0 == heading); next } inside'
}
# The long options a text names, one a line, sorted.
long_options() {
    grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u
}
# A staged program run where it finds its libraries as the package's would; the window program
# needs a display even to print its usage.
run_staged() {
    program=$1
    shift
    if [ "$program" = MVLMidiBreathCtrl ] && [ -z "${DISPLAY:-}" ]; then
        need xvfb-run xvfb
        set -- xvfb-run -a "$prefix/bin/$program" "$@"
    else
        set -- "$prefix/bin/$program" "$@"
    fi
    home=$(mktemp -d)
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home timeout 60 "$@"
    status=$?
    rm -rf "$home"
    return $status
}
# The options the manual page lists (synopsis and OPTIONS) must be those the program's own usage
# text lists.
compare_options() {
    program=$1
    documented=$2
    usage=$3
    only_manual=$(LC_ALL=C comm -23 "$documented" "$usage" | tr '\n' ' ')
    only_program=$(LC_ALL=C comm -13 "$documented" "$usage" | tr '\n' ' ')
    [ -z "$only_manual" ] || fail "$program.1 lists options the program does not know: $only_manual"
    [ -z "$only_program" ] || fail "$program.1 does not describe the options $only_program"
}

check_manual() {
    need groff groff-base
    need man man-db
    need col bsdextrautils
    for program in $PROGRAMS; do
        page=$share/man/man1/$program.1.gz
        [ -f "$page" ] || { fail "no manual page for $program"; continue; }
        # Rendered with every warning on: a page that groff complains about reads wrongly in man.
        warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "groff warns about $program.1: $warnings"
        gzip -dc "$page" | grep -q '@PROJECT_VERSION@' && fail "$program.1's version is not filled in"
        rendered "$program" | head -n 1 | grep -q "^$(echo "$program" | tr a-z A-Z)(1)" ||
            fail "man does not render $program.1 with its title"
    done
    manual_mvlctl
    manual_window_program
    manual_virtual_controller
    return 0
}

manual_mvlctl() {
    text=$(rendered mvlctl)
    # Every command and option the program takes is described.
    for word in list upload apply monitor follow export import doctor --all --device --bite \
        --permanent --preset --json --from --next --previous --help MVL_MIDI_API "EXIT STATUS" \
        "SET LISTS" mvlctl-follow@; do
        echo "$text" | grep -q -- "$word" || fail "mvlctl.1 does not mention $word"
    done
}

manual_window_program() {
    work=$(mktemp -d)
    rendered MVLMidiBreathCtrl >"$work/page"
    { section SYNOPSIS <"$work/page"; section OPTIONS <"$work/page"; } | long_options >"$work/documented"
    # No option is declared: anything that looks like one is a command-line error, which prints
    # the usage and ends without a window, as the page says.
    run_staged MVLMidiBreathCtrl --help >"$work/usage" 2>&1
    status=$?
    if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
        fail "MVLMidiBreathCtrl --help ended with status $status, not a command-line error"
    fi
    grep -q "Usage: " "$work/usage" || fail "MVLMidiBreathCtrl --help printed no usage: $(cat "$work/usage")"
    sed -n '/Usage: /,$p' "$work/usage" | long_options >"$work/usage-options"
    compare_options MVLMidiBreathCtrl "$work/documented" "$work/usage-options"
    # The one optional argument.
    grep -q "Usage: .*MVLMidiBreathCtrl \[file name\]" "$work/usage" ||
        fail "the program's usage is not one optional file name: $(cat "$work/usage")"
    section SYNOPSIS <"$work/page" | grep -qx ' *MVLMidiBreathCtrl \[PRESET\.mvl\]' ||
        fail "MVLMidiBreathCtrl.1's synopsis is not the one optional preset file"
    for variable in MVL_MIDI_API XDG_CONFIG_HOME XDG_DATA_HOME; do
        section ENVIRONMENT <"$work/page" | grep -q "^ *$variable\$" ||
            fail "MVLMidiBreathCtrl.1 does not describe $variable"
    done
    for file in MVLMidiBreathCtrl.conf MVLMidiBreathCtrl/presets/ /usr/share/MVLMidiBreathCtrl/presets/; do
        section FILES <"$work/page" | grep -q -- "$file" || fail "MVLMidiBreathCtrl.1 does not name $file"
    done
    rm -rf "$work"
}

manual_virtual_controller() {
    program=mvl-virtual-controller
    work=$(mktemp -d)
    rendered $program >"$work/page"
    { section SYNOPSIS <"$work/page"; section OPTIONS <"$work/page"; } | long_options >"$work/documented"
    run_staged $program --help >"$work/usage" 2>&1 || fail "$program --help failed: $(cat "$work/usage")"
    sed -n '/^Options:/,/^$/p' "$work/usage" | long_options >"$work/usage-options"
    compare_options $program "$work/documented" "$work/usage-options"
    # Each option the page lists is accepted (with a value of the kind it takes): the program
    # reads all of them before it prints its usage, and refuses one it does not know with 2.
    for option in $(cat "$work/documented") --no-such-option; do
        case $option in
        --api) value=jack ;;
        --bite) value=yes ;;
        --name | --store-file | --bridge | --gadget) value=x ;;
        *) value="" ;;
        esac
        # shellcheck disable=SC2086 # no value: no argument
        run_staged $program "$option" $value --help >/dev/null 2>&1
        status=$?
        case $option:$status in
        --no-such-option:2) ;;
        --no-such-option:*) fail "$program took an unknown option (status $status)" ;;
        *:0) ;;
        *) fail "$program refuses $option $value (status $status)" ;;
        esac
    done
    # The commands on standard input: the usage's and the page's are the same.
    sed -n '/^Commands on standard input/,/^$/p' "$work/usage" | sed -n 's/^  \([a-z][^ ]*\( [A-Z.]*\)*\(, [a-z][^ ]*\( [A-Z.]*\)*\)*\) .*/\1/p' |
        tr ',' '\n' | awk '{ print $1 }' | LC_ALL=C sort -u >"$work/usage-commands"
    section COMMANDS <"$work/page" | sed -n 's/^       \([a-z]\)/\1/p' | sed 's/  .*//' |
        tr ',' '\n' | awk '{ print $1 }' | LC_ALL=C sort -u >"$work/documented-commands"
    [ -s "$work/usage-commands" ] || fail "no commands found in $program --help"
    cmp -s "$work/usage-commands" "$work/documented-commands" ||
        fail "$program.1 describes the commands $(tr '\n' ' ' <"$work/documented-commands")but the program takes $(tr '\n' ' ' <"$work/usage-commands")"
    rm -rf "$work"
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
        # Kept from the player's saves by the folder they are in (starter-folder), not by
        # their own mode.
        mode=$(stat -c %a "$file")
        [ "$mode" = 644 ] || fail "$preset.mvl has mode $mode, not 644"
        size=$(stat -c %s "$file")
        [ "$size" = 177 ] || fail "$preset.mvl is $size bytes, not a preset file's 177"
    done
    "$checker" check "$folder" || fail "the installed starter presets do not read back as made"
}

check_modes() {
    # What Debian asks of a package's files: programs 0755, everything else 0644, folders 0755;
    # never writable by others, never set-id.
    (cd "$stage" && find . -mindepth 1 ! -type l -printf '%m %y %P\n') | while read -r mode type path; do
        case $type:$path in
        f:usr/bin/*) want=755 ;;
        f:*) want=644 ;;
        d:*) want=755 ;;
        *) fail "$path is neither a file nor a folder"; continue ;;
        esac
        [ "$mode" = "$want" ] || echo "$path has mode $mode, not $want"
    done >"$stage.modes"
    [ -s "$stage.modes" ] && fail "$(cat "$stage.modes")"
    rm -f "$stage.modes"
    return 0
}

check_changelog() {
    log=$stage/$DOC/changelog.gz
    [ -f "$log" ] || die "no changelog.gz"
    need dpkg-parsechangelog dpkg-dev
    text=$(mktemp)
    gzip -dc "$log" >"$text" || fail "changelog.gz is not gzip data"
    # Parsed as dpkg parses it; the newest entry is this version and names the package.
    version=$(dpkg-parsechangelog -l "$text" -S Version 2>&1) || fail "dpkg cannot parse the changelog: $version"
    [ "$version" = "$PROJECT_VERSION" ] || fail "the changelog's newest version is '$version', not $PROJECT_VERSION"
    source=$(dpkg-parsechangelog -l "$text" -S Source 2>/dev/null)
    [ "$source" = mvlmidibreathctrl ] || fail "the changelog is for '$source', not mvlmidibreathctrl"
    date=$(dpkg-parsechangelog -l "$text" -S Date 2>/dev/null)
    date -d "$date" >/dev/null 2>&1 || fail "the changelog's date '$date' is not a date"
    changes=$(dpkg-parsechangelog -l "$text" -S Changes 2>/dev/null | grep -c '^  \*')
    [ "$changes" -ge 1 ] || fail "the changelog's newest entry says nothing"
    rm -f "$text"
    # A native package: one changelog, no changelog.Debian.
    [ ! -e "$stage/$DOC/changelog.Debian.gz" ] || fail "a native package has no changelog.Debian.gz"
}

check_starter_folder() {
    # A player (here: nobody) cannot replace a starter preset: the folder belongs to root. Tried
    # with the program's own writer, which the window program's save uses too.
    [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to stage a root-owned folder"; exit $SKIP; }
    folder=$share/MVLMidiBreathCtrl/presets
    starter=$folder/linear.mvl
    [ -f "$starter" ] || die "no starter preset $starter"
    [ "$(stat -c '%U %a' "$folder")" = "root 755" ] || fail "the starter folder is not root's with mode 755"
    player=$(mktemp -d)
    chown nobody "$player"
    as_player() {
        HOME=$player XDG_CONFIG_HOME=$player/config setpriv --reuid=nobody --regid=nogroup \
            --clear-groups "$prefix/bin/mvlctl" "$@"
    }
    before=$(md5sum <"$starter")
    as_player export "$starter" >"$player/preset.json" || fail "the player cannot read a starter preset"
    # The breath sensor's controller only: both on one would be a clash, refused by itself.
    sed -i '0,/"MIDI CC": *[0-9]*/s//"MIDI CC": 7/' "$player/preset.json"
    # The same write succeeds in the player's own folder, so a refusal comes from the folder.
    as_player import "$player/preset.json" "$player/mine.mvl" >/dev/null 2>&1 ||
        fail "the player cannot write a preset in a folder of their own"
    as_player import "$player/preset.json" "$starter" >/dev/null 2>&1 &&
        fail "the player replaced the starter preset $starter"
    [ "$(md5sum <"$starter")" = "$before" ] || fail "the starter preset changed"
    [ -z "$(find "$folder" -newer "$player/preset.json" -o ! -name '*.mvl' -type f)" ] ||
        fail "the attempt left files in the starter folder"
    rm -rf "$player"
}

case $check in
files) check_files ;;
modes) check_modes ;;
presets) check_presets ;;
starter-folder) check_starter_folder ;;
icons) check_icons ;;
desktop) check_desktop ;;
metainfo) check_metainfo ;;
mime) check_mime ;;
udev) check_udev ;;
manual) check_manual ;;
changelog) check_changelog ;;
*) die "unknown check $check" ;;
esac
finish
