#!/bin/sh
# The robustness suite. Builds and runs, each in its own build directory:
#
#   fuzz   the libFuzzer targets (clang; address and undefined-behaviour sanitizers), each for a
#          bounded time from its committed seed corpus                           build-fuzz/
#   asan   the unit and GUI tiers built with MVL_SANITIZE="address;undefined"    build-asan/
#   tsan   the monitor's threading tests (GUI tier, -R Monitor) built with
#          MVL_SANITIZE=thread                                                   build-tsan/
#
# Any crash, leak, sanitizer report or failing test fails the run; every step runs, and the end
# names the steps that failed. Tests run on a private virtual display (xvfb-run). Settings:
#
#   MVL_FUZZ_SECONDS      seconds per fuzzer (default 60)
#   MVL_ROBUSTNESS_STEPS  the steps to run (default "fuzz asan tsan")
#
# Assumes scripts/install-deps.sh has run (clang, libclang-rt, xvfb).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${MVL_FUZZ_SECONDS:-60}
steps=${MVL_ROBUSTNESS_STEPS:-fuzz asan tsan}
case $fuzz_seconds in
'' | *[!0-9]*) echo "robustness.sh: MVL_FUZZ_SECONDS must be a whole number of seconds" >&2; exit 2 ;;
esac

failed=""
fail_step() {
    echo "" >&2
    echo "==== ROBUSTNESS FAILURE ($1): $2" >&2
    case " $failed " in *" $1 "*) ;; *) failed="$failed $1" ;; esac
}
banner() {
    echo ""
    echo "==== $*"
}
need() {
    command -v "$1" >/dev/null 2>&1 ||
        { echo "robustness.sh: $1 is missing (Debian package $2); run scripts/install-deps.sh" >&2; exit 1; }
}
need clang++ clang
need xvfb-run xvfb
# Without it the reports carry no function names and the suppressions match nothing.
need llvm-symbolizer llvm

# Sanitizer reports go to files as well as to the test output: a report from a child process
# whose exit status nobody checks, or from a test binary listing its tests, still fails the run.
# Prints the reports found under DIR and returns 1 when there are any.
reports_in() {
    found=1
    for report in "$1"/report*; do
        [ -s "$report" ] || continue
        echo "---- $report" >&2
        cat "$report" >&2
        found=0
    done
    [ "$found" -eq 1 ]
}

# Configures BUILD for one compiler (C and C++ command) and sanitizer setting, with further
# options. A build directory left by another compiler is started afresh: CMake would otherwise
# drop the cache, and the options with it, and build without the sanitizers. The result is
# checked for the same reason.
configure() {
    build=$1
    cc=$2
    cxx=$3
    sanitize=$4
    shift 4
    mkdir -p "$build"
    if [ -f "$build/CMakeCache.txt" ] && [ "$(cat "$build/mvl-compiler" 2>/dev/null)" != "$cxx" ]; then
        rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    fi
    echo "$cxx" >"$build/mvl-compiler"
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVL_BUILD_BENCHMARKS=OFF \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DMVL_SANITIZE="$sanitize" "$@" \
        >"$build/configure.log" 2>&1 || {
        cat "$build/configure.log" >&2
        return 1
    }
    grep -qxF "MVL_SANITIZE:STRING=$sanitize" "$build/CMakeCache.txt" || {
        echo "robustness.sh: $build is not configured with MVL_SANITIZE=$sanitize" >&2
        return 1
    }
}

# ---- fuzz ------------------------------------------------------------------------------------
# Fuzzer, and the largest input that means anything to it: a version 4 preset with 255 records
# is 12333 bytes; the monitor fuzzer reads at most 144.
FUZZERS="fuzz_preset_reader:12400 fuzz_midi_input:256"

step_fuzz() {
    build=$here/build-fuzz
    banner "fuzz: building the fuzzers in $build"
    configure "$build" clang clang++ "" -DMVL_BUILD_FUZZERS=ON -DMVL_BUILD_TESTS=OFF || return 1
    cmake --build "$build" --target mvl_fuzzers -j"$jobs" || return 1

    findings=$build/findings
    rm -rf "$findings"
    mkdir -p "$findings"
    status=0
    for entry in $FUZZERS; do
        name=${entry%%:*}
        max_len=${entry#*:}
        # New inputs go to a corpus kept in the build directory, so later runs start from what
        # earlier runs found; the committed seeds are only read.
        work=$build/corpus/$name
        mkdir -p "$work"
        log=$findings/$name.log
        banner "fuzz: $name for $fuzz_seconds s"
        if ! "$build/fuzz/$name" -max_total_time="$fuzz_seconds" -max_len="$max_len" -timeout=10 \
            -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 \
            -artifact_prefix="$findings/$name-" "$work" "$here/fuzz/corpus/$name" >"$log" 2>&1; then
            tail -n 60 "$log" >&2
            fail_step fuzz "$name found a fault; the input is in $findings (reproduce: $build/fuzz/$name FILE)"
            status=1
            continue
        fi
        grep -E "^Done [0-9]+ runs" "$log" || {
            tail -n 30 "$log" >&2
            fail_step fuzz "$name did not finish its run"
            status=1
        }
    done
    return "$status"
}

# ---- asan ------------------------------------------------------------------------------------
step_asan() {
    build=$here/build-asan
    banner "asan: building the unit and GUI tiers with address and undefined-behaviour sanitizers"
    # Clang: its undefined-behaviour checks honour log_path, so their reports reach the report
    # files like the address sanitizer's (GCC's print to stderr only).
    configure "$build" clang clang++ "address;undefined" -DMVL_BUILD_TESTS=ON \
        -DMVL_BUILD_FUZZERS=OFF || return 1
    cmake --build "$build" -j"$jobs" || return 1

    reports=$build/sanitizer-reports
    rm -rf "$reports"
    mkdir -p "$reports"
    banner "asan: running the unit and GUI tiers"
    status=0
    # GTK, GLib, fontconfig and friends keep caches for the life of the process; lsan.supp names
    # those allocations, not the program's.
    (
        cd "$build"
        ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$reports/report:log_exe_name=1" \
        LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/report:log_exe_name=1" \
            xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" \
            ctest --output-on-failure --no-tests=error -j2 -L "^(unit|gui)$"
    ) || status=1
    [ "$status" -eq 0 ] || fail_step asan "tests failed under the address and undefined-behaviour sanitizers"
    if ! reports_in "$reports"; then
        fail_step asan "sanitizer reports (above; also in $reports)"
        status=1
    fi
    return "$status"
}

# ---- tsan ------------------------------------------------------------------------------------
# The GUI-tier test binaries that hold monitor tests: mvl_add_test blocks of TIER gui whose name
# or sources say Monitor.
monitor_test_targets() {
    find "$here/tests" -name CMakeLists.txt -exec cat {} + | awk '
        /mvl_add_test\(/ { block = ""; name = $0; sub(/.*mvl_add_test\([ \t]*/, "", name);
                           sub(/[ \t].*/, "", name); inside = 1 }
        inside { block = block $0 "\n" }
        inside && /\)[ \t]*$/ { if (block ~ /Monitor/ && block ~ /TIER[ \t]+gui/) print name;
                                inside = 0 }'
}

step_tsan() {
    build=$here/build-tsan
    banner "tsan: building the monitor tests with the thread sanitizer"
    configure "$build" gcc g++ thread -DMVL_BUILD_TESTS=ON -DMVL_BUILD_FUZZERS=OFF || return 1
    targets=$(monitor_test_targets | tr '\n' ' ')
    [ -n "$targets" ] || { fail_step tsan "no test target holds monitor tests"; return 1; }
    for target in $targets; do
        cmake --build "$build" --target "$target" -j"$jobs" || return 1
    done

    reports=$build/sanitizer-reports
    rm -rf "$reports"
    mkdir -p "$reports"
    banner "tsan: running the monitor tests (built: $targets)"
    status=0
    (
        cd "$build"
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp:log_path=$reports/report:log_exe_name=1" \
            xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" \
            ctest --output-on-failure --no-tests=error -j2 -L "^gui$" -R Monitor
    ) || status=1
    [ "$status" -eq 0 ] || fail_step tsan "monitor tests failed under the thread sanitizer"
    if ! reports_in "$reports"; then
        fail_step tsan "thread sanitizer reports (above; also in $reports)"
        status=1
    fi
    return "$status"
}

started=$(date +%s)
for step in $steps; do
    case $step in
    fuzz | asan | tsan)
        step_start=$(date +%s)
        "step_$step" || case " $failed " in *" $step "*) ;; *) fail_step "$step" "build or run failed" ;; esac
        banner "$step: $(($(date +%s) - step_start)) s"
        ;;
    *) echo "robustness.sh: unknown step $step" >&2; exit 2 ;;
    esac
done

banner "robustness: $(($(date +%s) - started)) s in all"
if [ -n "$failed" ]; then
    echo "==== ROBUSTNESS FAILED:$failed" >&2
    exit 1
fi
echo "==== robustness: no findings"
