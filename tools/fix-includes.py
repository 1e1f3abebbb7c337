#!/usr/bin/env python3
"""Rewrites includes of the project's own headers to the form that names their module.

modules/ is the include root: a header of modules/common/params/PluginParams.h is included as
<common/params/PluginParams.h>. The script finds every quoted or angle-bracket include in
modules/, plugins/, tests/, bench/ and tools/ whose header lives under modules/ and rewrites it:

  "PluginParams.h"             (next to the including file)
  "params/PluginParams.h"      (relative to a module folder, the former include roots)
  <qiv_loudness/dsp/Moved.h>   (a header that has since moved: found by its file name)

all become <module/folder/Header.h>. Includes of anything else (system, JUCE, GoogleTest,
test helpers, generated headers) are left alone, as are includes already in the new form.
Running it again changes nothing.

  tools/fix-includes.py            rewrite in place, list the files changed
  tools/fix-includes.py --check    change nothing; exit 1 when a file would change
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULES = os.path.join(ROOT, "modules")
SCANNED = ["modules", "plugins", "tests", "bench", "tools"]
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inl")
HEADER_ENDINGS = (".h", ".hpp", ".inl")
INCLUDE = re.compile(r'^(\s*#\s*include\s*)(["<])([^">]+)([">])(.*)$')


def module_headers():
    """Headers under modules/ as paths relative to it, and the same indexed by file name."""
    headers = set()
    by_name = {}
    for folder, _, files in os.walk(MODULES):
        for name in files:
            if name.endswith(HEADER_ENDINGS):
                relative = os.path.relpath(os.path.join(folder, name), MODULES).replace(os.sep, "/")
                headers.add(relative)
                by_name.setdefault(name, []).append(relative)
    return headers, by_name


def module_names():
    return {entry for entry in os.listdir(MODULES) if os.path.isdir(os.path.join(MODULES, entry))}


class Resolver:
    def __init__(self):
        self.headers, self.by_name = module_headers()
        self.modules = module_names()
        self.problems = []

    def by_file_name(self, path, where):
        candidates = self.by_name.get(os.path.basename(path), [])
        if len(candidates) == 1:
            return candidates[0]
        if len(candidates) > 1:
            self.problems.append(f"{where}: '{path}' could be any of {', '.join(sorted(candidates))}")
        return None

    def resolve(self, including_file, delimiter, path, where):
        """The header's path relative to modules/, or None when it is not one of ours."""
        if path in self.headers:
            return path
        first = path.split("/", 1)[0]

        if delimiter == "<":
            # Only includes that already name a module can be ours; a header that has moved
            # since is found by its file name.
            return self.by_file_name(path, where) if first in self.modules else None

        beside = os.path.normpath(os.path.join(os.path.dirname(including_file), path))
        if os.path.isfile(beside):
            relative = os.path.relpath(beside, MODULES).replace(os.sep, "/")
            return relative if not relative.startswith("..") else None

        under_modules = [f"{module}/{path}" for module in sorted(self.modules) if f"{module}/{path}" in self.headers]
        if len(under_modules) == 1:
            return under_modules[0]
        if len(under_modules) > 1:
            self.problems.append(f"{where}: '{path}' could be any of {', '.join(under_modules)}")
            return None

        # A quoted name that is no file of ours here may be a header that moved; a bare name
        # that is nowhere under modules/ (a test helper, a generated header) stays as it is.
        return self.by_file_name(path, where)


def rewrite(resolver, file_path):
    with open(file_path, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    changed = False
    for number, line in enumerate(lines):
        match = INCLUDE.match(line)
        if not match:
            continue
        lead, opening, path, closing, rest = match.groups()
        where = f"{os.path.relpath(file_path, ROOT)}:{number + 1}"
        header = resolver.resolve(file_path, opening, path, where)
        if header is None:
            continue
        new_line = f"{lead}<{header}>{rest}"
        if new_line != line:
            lines[number] = new_line
            changed = True
    return changed, "\n".join(lines)


def main(arguments):
    check = "--check" in arguments
    resolver = Resolver()
    changed_files = []
    for top in SCANNED:
        for folder, subfolders, files in os.walk(os.path.join(ROOT, top)):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(folder, name)
                changed, text = rewrite(resolver, path)
                if changed:
                    changed_files.append(os.path.relpath(path, ROOT))
                    if not check:
                        with open(path, "w", encoding="utf-8") as handle:
                            handle.write(text)
    for problem in resolver.problems:
        print(f"ambiguous include, left as it is: {problem}", file=sys.stderr)
    for path in changed_files:
        print(("would change " if check else "changed ") + path)
    if check and changed_files:
        return 1
    return 1 if resolver.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
