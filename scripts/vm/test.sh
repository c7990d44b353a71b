#!/bin/sh
# Builds the program and runs the kernel tier (CTest label "kernel"): each test boots a VM on
# Debian's kernel and plugs the controller in as a USB gadget. Extra arguments go to ctest.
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
# Leave the tree as the other tiers' command expects it: without the VMs.
cmake -DMVL_KERNEL_TESTS=OFF "$build" >/dev/null
exit "$status"
