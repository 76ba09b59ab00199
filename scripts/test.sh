#!/usr/bin/env bash
# Builds Korvalo and runs every test: the unit and plug-in tests (with the real-time checker),
# the thread- and address-sanitizer runs of the concurrency tests, and the host checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

run_display() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1600x1200x24" "$@"; fi
}

for san in thread address; do
    cmake -S . -B "build-$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_SANITIZER=$san -DKORVALO_BENCH=OFF
    cmake --build "build-$san" --target korvalo_tests
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=0" \
        run_display ctest --test-dir "build-$san" --output-on-failure -j "$jobs" -R 'Concurrency|Lifetime'
done

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build

for t in tests/host/*.sh; do
    [ -e "$t" ] || continue
    run_display bash "$t" build
done

run_display ctest --test-dir build --output-on-failure -j "$jobs"
