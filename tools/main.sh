#!/usr/bin/env bash
# Sets up, builds everything and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh"
echo "Built: the headless core libraries (build/modules/common, build/modules/qiv_loudness) and the unit tests (build/tests)."
