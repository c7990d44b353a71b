#!/bin/sh
# Builds the program and runs only the kernel tier (CTest label "kernel"; scripts/test.sh runs it
# after the other tiers): each test boots a VM on Debian's kernel and plugs the controller in as a
# USB gadget. Extra arguments go to ctest.
# Fails, never skips, when qemu or the kernel package cannot be had.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$here/build-test}
"$here/scripts/install-deps.sh"
BUILD_DIR=$build "$here/scripts/build.sh" -DMVL_WERROR=ON -DMVL_BUILD_TESTS=ON -DMVL_KERNEL_TESTS=ON
status=0
start=$(date +%s)
(cd "$build" && ctest --output-on-failure --no-tests=error -j2 -L kernel "$@") || status=$?
echo "kernel tier: $(($(date +%s) - start)) s"
exit "$status"
