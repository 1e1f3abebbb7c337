#!/usr/bin/env bash
# Runs the standalone program's built-in self tests once, on a virtual X server (Xvfb), with a
# fresh HOME so that no user settings take part, in <build>/self-test-assets, whose "test/"
# folder holds the generated test assets (the build writes them with tools/qiv_make_test_assets).
# The JUnit report and its protocol log go to <build>/self-tests/report.xml and report.xml.log. Exits with the run's code: 0 every test
# passed, 1 a test failed, 2 the report could not be written; anything else is a crash (the
# log's last line names the test) or a hang (killed after QIV_TEST_TIMEOUT seconds, 180 by default).
# Usage: tools/self-tests.sh [build folder, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$(find "$build/plugins/LoudnessMeter/LoudnessMeter_artefacts" -path "*/Standalone/Qiv Loudness Meter" -type f | head -n 1)
if [[ -z "$program" ]]; then
  echo "self-tests: no standalone program below $build" >&2
  exit 2
fi

assets="$build/self-test-assets"
if [[ ! -f "$assets/test/pink-noise-5s-stereo.wav" || ! -f "$assets/test/drum-loop-stereo.wav" ]]; then
  echo "self-tests: no test assets in $assets/test (build the target qiv_self_test_assets)" >&2
  exit 2
fi

out="$build/self-tests"
rm -rf "$out"
mkdir -p "$out/home/.config"
cd "$assets"
status=0
HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" timeout "${QIV_TEST_TIMEOUT:-180}" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$program" --unit-tests --test-auto-close --test-junit-path="$out/report.xml" || status=$?

grep -E '^TEST (FAIL|CRASH|SUMMARY)' "$out/report.xml.log" || true
if ((status != 0)); then
  echo "built-in self tests failed (exit code $status): $out/report.xml.log, $out/report.xml" >&2
fi
exit "$status"
