#!/bin/sh
# The kernel tier from a checkout under /tmp, where the VM mounts a /tmp of its own: the VM
# scripts copied into a fresh folder there, a build folder beside them, and a command in the VM
# that reads a file from each.
set -eu
source_dir=$1
checkout=$(mktemp -d /tmp/mvl-checkout.XXXXXX)
trap 'rm -rf "$checkout"' EXIT INT TERM
mkdir -p "$checkout/scripts" "$checkout/build"
cp -r "$source_dir/scripts/vm" "$checkout/scripts/"
echo "from the checkout" > "$checkout/marker"
echo "from the build" > "$checkout/build/marker"
cd "$checkout"
status=0
output=$(BUILD_DIR=$checkout/build MVL_VM_PASS=BUILD_DIR scripts/vm/run.sh --timeout 300 \
    sh -c 'cat marker "$BUILD_DIR/marker" && test -x scripts/vm/run.sh && pwd') || status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || { echo "FAIL: the command in the VM ended with status $status" >&2; exit 1; }
expected="from the checkout
from the build
$checkout"
[ "$output" = "$expected" ] || { echo "FAIL: the VM did not see the checkout under /tmp" >&2; exit 1; }
echo "ok"
