#!/usr/bin/env bash
# Builds Korvalo and runs every test: the unit and plug-in tests (with the real-time checker),
# the thread- and address-sanitizer runs of the concurrency tests, and the host checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# Without a compiler cache in use, precompiled JUCE headers make the clean builds shorter;
# with one, they would keep it from reusing objects. KORVALO_PCH=ON|OFF decides explicitly.
pch=${KORVALO_PCH:-}
if [ -z "$pch" ]; then
    if command -v ccache >/dev/null && [ "${CCACHE_DISABLE:-0}" = 0 ]; then pch=OFF; else pch=ON; fi
fi

run_display() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1600x1200x24" "$@"; fi
}

# One line per phase: how long it took, the processor time it used (on a shared machine the
# fairer figure) and the time so far.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
children_cpu() {  # sets cpu: seconds used by every finished child; call it directly, not in $(...)
    times > "$times_file"
    cpu=$(awk 'NR == 2 { split ($0, t, /[ms ]+/); print int (t[1] * 60 + t[2] + t[3] * 60 + t[4]) }' "$times_file")
}
mmss() { printf '%3dm%02ds' $(($1 / 60)) $(($1 % 60)); }
start=$SECONDS
phase_start=$SECONDS
children_cpu
phase_cpu=$cpu
timings=()
phase_done() {
    local now=$SECONDS line
    children_cpu
    line="$(printf '%-30s' "$1") $(mmss $((now - phase_start)))   cpu $(mmss $((cpu - phase_cpu)))   total $(mmss $((now - start)))"
    timings+=("$line")
    echo "== $line"
    phase_start=$now
    phase_cpu=$cpu
}

# The Concurrency and Lifetime tests a build registered with CTest.
concurrency_tests() {
    ctest --test-dir "$1" -N -R 'Concurrency|Lifetime' | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}

# The sanitizer builds hold only the test files with Concurrency or Lifetime tests.
for san in thread address; do
    cmake -S . -B "build-$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_SANITIZER=$san \
          -DKORVALO_BENCH=OFF -DKORVALO_PCH=$pch
    cmake --build "build-$san" --target korvalo_tests
    phase_done "$san sanitizer: build"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=0" \
        ctest --test-dir "build-$san" --output-on-failure --no-tests=error -j "$jobs" -R 'Concurrency|Lifetime'
    phase_done "$san sanitizer: tests"
done

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALO_PCH=$pch
cmake --build build
phase_done "release: build"

# Every Concurrency and Lifetime test of the full suite ran under both sanitizers.
for san in thread address; do
    if ! missing=$(diff <(concurrency_tests build) <(concurrency_tests "build-$san")); then
        echo "The $san sanitizer build lacks or adds these tests:"
        echo "$missing"
        exit 1
    fi
done

for t in tests/host/*.sh; do
    [ -e "$t" ] || continue
    run_display bash "$t" build
done
phase_done "host checks"

ctest --test-dir build --output-on-failure -j "$jobs"
phase_done "release: tests"

echo
echo "Timings:"
printf '  %s\n' "${timings[@]}"
