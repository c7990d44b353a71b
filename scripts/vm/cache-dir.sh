#!/bin/sh
# Prints the folder that holds Debian's kernel package for the VM (fetched by
# scripts/install-deps.sh, read by scripts/vm/run.sh): MVL_VM_CACHE when set, else the user's
# cache folder, so that a new checkout or an emptied build tree needs no network to run the tier.
if [ -n "${MVL_VM_CACHE:-}" ]; then
    echo "$MVL_VM_CACHE"
elif [ -n "${XDG_CACHE_HOME:-}" ]; then
    echo "$XDG_CACHE_HOME/mvlmidibreathctrl/vm"
elif [ -n "${HOME:-}" ]; then
    echo "$HOME/.cache/mvlmidibreathctrl/vm"
else
    echo "$(cd "$(dirname "$0")/../.." && pwd)/build-test/vm-cache"
fi
