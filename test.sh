#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once as a normal build, once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded parts of the kernel
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
jobs=$(nproc)

# Every option is stated, so that a build folder configured otherwise before still builds it all.
full=(-DXAL_BUILD_TESTS=ON -DXAL_BUILD_PLUGINS=ON -DXAL_TESTS_ONLY= -DXAL_KERNEL_ONLY=)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${full[@]}"
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
# The README's run command: ./run.sh must build and show the main window (offscreen).
bash scripts/check-run

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DXAL_SANITIZE=address,undefined "${full[@]}"
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure

# The job engine, the runtime facade and the session's threads once more under ThreadSanitizer:
# its worker threads, image providers and project saver, and the session tests that start them
# (projects, runs, images, start-up; tests/session/CMakeLists.txt lists them), with the reference
# plug-ins they load.
# die_after_fork=0: a session test starts a second program (QProcess), whose child only execs.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DXAL_SANITIZE=thread -DXAL_BUILD_TESTS=ON -DXAL_KERNEL_ONLY= \
    -DXAL_BUILD_PLUGINS=ON \
    -DXAL_TESTS_ONLY="processingcore_test;engine_plugins;runtime_test;project_cache_test;project_store_test;import_test;session"
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan -j "$jobs" --output-on-failure
