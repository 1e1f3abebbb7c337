#!/usr/bin/env bash
# Formats the project's own C++ sources with clang-format (the style is .clang-format).
#   tools/format.sh           rewrite every file that differs
#   tools/format.sh --check   change nothing; list the files that differ and exit 1 if any do
# Only tracked files in our source folders are touched: build trees, JUCE and other outside
# code are never formatted. CLANG_FORMAT overrides the program (default clang-format-19, the
# version the style was written for; other versions format differently).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac

clang_format=${CLANG_FORMAT:-clang-format-19}
if ! command -v "$clang_format" >/dev/null; then
  echo "format.sh: $clang_format not found (tools/setup.sh installs it)" >&2
  exit 2
fi

folders=(modules plugins tests bench tools)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}")
else
  mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi

jobs=$(nproc)
# A style file clang-format cannot read fails here rather than as "every file differs".
"$clang_format" --style=file --dump-config >/dev/null

if ((check)); then
  # --dry-run -Werror names each differing file in its diagnostics ("<file>:<line>:<col>: error:").
  differing=$(printf '%s\0' "${files[@]}" | { xargs -0 -n 16 -P "$jobs" "$clang_format" --style=file \
    --dry-run -Werror --ferror-limit=1 2>&1 >/dev/null || true; } | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
  if [[ -n "$differing" ]]; then
    echo "$differing"
    echo "format.sh: these files differ from .clang-format; tools/format.sh rewrites them" >&2
    exit 1
  fi
  exit 0
fi

printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$clang_format" --style=file -i
