#!/usr/bin/env bash
# Sets up, builds and runs every test of the release build (build/), then builds the tests that
# need no display with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and runs
# them: any finding ends the test that meets it. QIV_TEST_ASAN=all builds and runs every test
# that way (the display tests take several times as long under the sanitizers), QIV_TEST_ASAN=0
# skips the stage. Each stage prints how long it took. The release tests hold the one full run
# of the standalone program's built-in self tests (qiv_standalone_tests,
# SelfTestFixture.AFullRunBesideTheAssetsPassesAndItsReportNamesEveryTest).
#
# The sanitizer build needs only the release build's JUCE libraries: it runs beside the release
# tests at idle priority (they wait on windows, servers and child processes about half the
# time), and what is left of it runs after them at normal priority.
#
# A test that runs longer than its time-out (QIV_TEST_TIMEOUT seconds, 180 by default) is
# stopped and fails under its name; a whole test stage that runs longer than
# QIV_TEST_STAGE_LIMIT seconds (1200 by default) is stopped and names the tests still running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
test_timeout=${QIV_TEST_TIMEOUT:-180}
stage_limit=${QIV_TEST_STAGE_LIMIT:-1200}

step_start=$SECONDS
step() {
  echo "== $1: $((SECONDS - step_start)) s; CPU time so far of this script, then of its commands (user system):"
  times
  step_start=$SECONDS
}

# run_tests <build folder> <ctest arguments...>: ctest with the per-test time-out, under the
# stage limit. When the limit ends the stage, the tests that had started and not finished are
# named from ctest's log.
run_tests() {
  local folder=$1
  shift
  local log="$folder/ctest.log"
  local status=0
  timeout --signal=TERM --kill-after=30 "$stage_limit" \
    ctest --test-dir "$folder" --output-on-failure --parallel "$jobs" --timeout "$test_timeout" "$@" \
    2>&1 | tee "$log" || status=$?
  if ((status == 124 || status == 137)); then
    echo "The test stage ran past ${stage_limit} s and was stopped. Tests still running:"
    sed -n 's/^ *Start *[0-9]*: \(.*\)$/\1/p' "$log" | sort > "$log.started"
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*$/\1/p' "$log" | sort > "$log.finished"
    comm -23 "$log.started" "$log.finished" | sed 's/^/  /'
  fi
  return "$status"
}

"$root/tools/setup.sh"
step "setup"
# Line tables only (-g1): stack traces and sanitizer reports keep their file and line, and the
# compiler does about a third less work than with full debug information.
"$root/tools/build.sh" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
step "release build"
asan=${QIV_TEST_ASAN:-headless}
case "$asan" in
  0) targets=(); labels=() ;;
  all) targets=(all); labels=() ;;
  *) targets=(qiv_common_tests qiv_loudness_tests qiv_processor_tests qiv_loudness_processor_tests)
     labels=(-L headless) ;;
esac

# -O1 with line tables only: what the sanitizers need for exact reports, at half the compile time.
# JUCE's code is not instrumented: the sanitizer build links the release build's JUCE libraries.
asan_log="$root/build-asan.log"
asan_pid=
if ((${#targets[@]})); then
  (
    start=$SECONDS
    cmake -S "$root" -B "$root/build-asan" -G Ninja -DQIV_WERROR=ON -DQIV_SANITIZE=address \
      -DQIV_JUCE_PREBUILT="$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
    "$root/tools/idle.sh" cmake --build "$root/build-asan" --parallel "$jobs" --target "${targets[@]}"
    echo "ASan+UBSan build took $((SECONDS - start)) s beside the release tests"
  ) >"$asan_log" 2>&1 &
  asan_pid=$!
fi
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
stop_asan_build() { [[ -z "$asan_pid" ]] || kill_tree "$asan_pid"; }
trap stop_asan_build EXIT
# raise_tree <pid>: the process and those it started back to normal scheduling (each parent
# before its children, so that a child started meanwhile inherits it). False when the system
# refuses it for a process still running (it takes the privilege to lower a nice value).
raise_tree() {
  local child status=0
  if ! { chrt --other --all-tasks --pid 0 "$1" && renice --priority 0 --pid "$1"; } >/dev/null 2>&1; then
    [[ ! -d /proc/$1 ]] || status=1
  fi
  for child in $(pgrep -P "$1"); do raise_tree "$child" || status=1; done
  return "$status"
}

run_tests "$root/build"
step "tests"
((${#targets[@]})) || exit 0

# What is left of the sanitizer build runs at normal priority: at idle priority, on a machine
# busy on every core, it would not be given a turn.
if [[ -n "$asan_pid" ]] && ! raise_tree "$asan_pid"; then
  echo "The ASan+UBSan build's priority could not be raised: it goes on at idle priority"
fi
asan_status=0
wait "$asan_pid" || asan_status=$?
asan_pid=
cat "$asan_log"
((asan_status == 0)) || { echo "The ASan+UBSan build failed (exit $asan_status)"; exit "$asan_status"; }
step "ASan+UBSan build (the part after the release tests)"
# LeakSanitizer needs to stop the process's threads (ptrace), which some containers forbid: then
# the leak check is left out, and said so, rather than failing every test.
probe=$(mktemp -d)
echo 'int main() { return 0; }' > "$probe/probe.cpp"
c++ -fsanitize=address "$probe/probe.cpp" -o "$probe/probe"
if ! "$probe/probe" >"$probe/log" 2>&1; then
  echo "LeakSanitizer cannot run here ($(head -c 200 "$probe/log")): the leak check is left out"
  export ASAN_OPTIONS=detect_leaks=0
fi
rm -rf "$probe"
# The tests' sanitizer options (leak suppressions, UBSan stacks) are set in tests/CMakeLists.txt.
run_tests "$root/build-asan" "${labels[@]}"
step "ASan+UBSan tests"
