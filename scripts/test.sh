#!/bin/sh
# Sets up, builds and runs every test tier: unit, GUI (under Xvfb) and end to end (under Xvfb,
# against a private JACK server with the dummy driver), then the kernel tier (VMs on Debian's
# kernel, scripts/vm/; the kernel package comes from scripts/install-deps.sh) on its own, and
# last the robustness suite (scripts/robustness.sh: fuzzers, sanitizer builds). The kernel tier
# fails, never skips, when qemu or the kernel package cannot be had. Extra arguments go to ctest
# and skip the robustness suite, e.g.
#
#   scripts/test.sh -L unit        one tier (labels: unit, gui, e2e, kernel)
#   scripts/test.sh -R Plot        tests whose name matches
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-test}

"$here/scripts/install-deps.sh"
BUILD_DIR=$build "$here/scripts/build.sh" -DMVL_WERROR=ON -DMVL_BUILD_TESTS=ON \
    -DMVL_KERNEL_TESTS=ON

state=$(mktemp -d)
cleanup() {
    "$here/scripts/jack-server.sh" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

# A private JACK server, so the tests neither need nor disturb a user's own.
JACK_DEFAULT_SERVER=mvl-test-$$
export JACK_DEFAULT_SERVER
"$here/scripts/jack-server.sh" start "$state" >/dev/null

# -noreset: an X server resets whenever its last client leaves, and refuses connections while it
# does; with tests starting and ending in parallel, a test would now and then find no display.
status=0
# The kernel tier's VMs take the machine's cores for a while: in a whole run they start once the
# other tiers are done, so that no timed test of those shares the cores with them.
only_here=""
[ $# -eq 0 ] && only_here="-LE kernel"
# The unit and GUI tiers run on as many jobs as the machine has cores (MVL_TEST_JOBS says
# otherwise); the end-to-end tests are registered to run one at a time whatever the job count, and
# the screen tests alone.
jobs=${MVL_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
case " $* " in *kernel*) jobs=2 ;; esac # a VM per job: as many as the machine bears
(cd "$build" && xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" \
    ctest --output-on-failure --no-tests=error -j"$jobs" $only_here "$@") || status=$?
"$here/scripts/jack-server.sh" stop "$state" >/dev/null 2>&1 || true
if [ $# -eq 0 ]; then
    start=$(date +%s)
    (cd "$build" && ctest --output-on-failure --no-tests=error -j2 -L kernel) || status=$?
    echo "kernel tier: $(($(date +%s) - start)) s"
fi

if [ $# -eq 0 ] && [ "${MVL_SKIP_ROBUSTNESS:-0}" != 1 ]; then
    "$here/scripts/robustness.sh" || status=$?
fi
[ "$status" -eq 0 ] && echo "All test tiers passed." || echo "Some tests failed (see above)."
exit "$status"
