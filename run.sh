#!/usr/bin/env bash
# Installs what is missing, builds the program and its plug-ins, and starts it in its working
# directory (build/run).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
# Same configuration as ./test.sh, so that switching between the two rebuilds nothing; only what
# the program needs is built here.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=(xal_runtime_files xal_all_plugins)
if cmake --build build --target help | grep -q '^\.\.\. xalmira$'; then
    targets+=(xalmira)
fi
cmake --build build -j "$(nproc)" --target "${targets[@]}"
if [ -x build/run/xalmira ]; then
    cd build/run && exec ./xalmira "$@"
fi
echo "Built the processing kernel and the plug-ins in build/run/algorithms."
echo "The desktop interface is not part of this build yet, so there is no program to start."
