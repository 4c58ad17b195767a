#!/usr/bin/env bash
# Installs what is missing, builds the program and its plug-ins, and starts it in its working
# directory (build/run).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
# Same configuration as ./test.sh, so that switching between the two rebuilds nothing; only what
# the program needs is built here.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target xal_runtime_files xal_all_plugins xalmira
cd build/run
exec ./xalmira "$@"
