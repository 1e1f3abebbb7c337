#!/usr/bin/env bash
# Sets up, builds everything and runs the main job: the standalone program checks a test signal
# that the build generates (without a display) and prints the JSON report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh"

programs=("$root"/build/plugins/LoudnessMeter/LoudnessMeter_artefacts/*/Standalone/"Qiv Loudness Meter")
program=${programs[0]}
work="$root/build/main-job"
mkdir -p "$work"
"$root/build/tools/qiv_make_tone" "$work/tone-1kHz-23dBFS.wav" >/dev/null
echo "File check of $work/tone-1kHz-23dBFS.wav (1 kHz sine, stereo, -23 dBFS peak) against ebu-r128:"
status=0
(cd "$work" && env -u DISPLAY "$program" --check-file=tone-1kHz-23dBFS.wav --check-target=ebu-r128) || status=$?
echo
echo "Exit code: $status"
exit "$status"
