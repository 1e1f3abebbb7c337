#!/usr/bin/env bash
# Sets up, builds and runs every test of the release build (build/); with QIV_TEST_ASAN=1 also
# the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), where
# any finding ends the test that meets it. Each stage prints how long it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

step_start=$SECONDS
step() {
  echo "== $1: $((SECONDS - step_start)) s; CPU time so far of this script, then of its commands (user system):"
  times
  step_start=$SECONDS
}

"$root/tools/setup.sh"
"$root/tools/build.sh"
step "setup and build"
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs" --timeout 600
step "tests"

# QIV_TEST_ASAN=1 also builds the tests with ASan+UBSan and runs them (not on by default yet:
# the whole stage has not yet run green a few times in a row).
if [[ "${QIV_TEST_ASAN:-0}" != 1 ]]; then
  exit 0
fi

# -O1 with line tables only: what the sanitizers need for exact reports, at half the compile time.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DQIV_WERROR=ON -DQIV_SANITIZE=address \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$root/build-asan" --parallel "$jobs"
step "ASan+UBSan build"
# The tests' sanitizer options (leak suppressions, UBSan stacks) are set in tests/CMakeLists.txt.
ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$jobs" --timeout 1200
step "ASan+UBSan tests"
