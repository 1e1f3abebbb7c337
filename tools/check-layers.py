#!/usr/bin/env python3
"""Checks the include structure of modules/: the framework (modules/common) includes nothing of
a product module, and no two folders include each other, directly or through other folders.

Reads every #include <module/folder/...> of the sources under modules/ and builds the graph of
folders (common/params, qiv_loudness/engine, ...). Prints the folder graph with --graph.
Exits 1 and names the offending includes when a rule is broken.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULES = os.path.join(ROOT, "modules")
FRAMEWORK = "common"

# Known exceptions, each with its reason. Remove an entry once its cause is gone.
ALLOWED_FRAMEWORK_INCLUDES = set()
ALLOWED_CYCLES = [
    # The editor and the GUI root it shows, both in the GUI library: the editor owns the root
    # and its OpenGL frame, the root and its meters ask the editor for frames and views.
    ["qiv_loudness/editor", "qiv_loudness/gui"],
    # The audio-file mode and its processor, both in the processor library: the processor owns
    # the loaded file, whose loading, playback and export run under the processor's state lock.
    ["qiv_loudness/audiofile", "qiv_loudness/processor"],
]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def folder_of(path):
    """module/folder of a path relative to modules/ (the module alone for files at its top)."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def read_graph():
    modules = {entry for entry in os.listdir(MODULES) if os.path.isdir(os.path.join(MODULES, entry))}
    edges = {}
    for folder, _, files in os.walk(MODULES):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".inl")):
                continue
            path = os.path.join(folder, name)
            source = os.path.relpath(path, MODULES).replace(os.sep, "/")
            with open(path, encoding="utf-8") as handle:
                for number, line in enumerate(handle, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1).split("/", 1)[0] not in modules:
                        continue
                    target = match.group(1)
                    if folder_of(source) != folder_of(target):
                        edges.setdefault(folder_of(source), {}).setdefault(folder_of(target), []).append(f"{source}:{number}")
    return edges


def find_cycles(edges):
    """Strongly connected folder groups of more than one folder (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for successor in sorted(edges.get(node, {})):
            if successor not in index:
                visit(successor)
                low[node] = min(low[node], low[successor])
            elif successor in on_stack:
                low[node] = min(low[node], index[successor])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    nodes = set(edges) | {target for targets in edges.values() for target in targets}
    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return groups


def main(arguments):
    edges = read_graph()
    if "--graph" in arguments:
        for source in sorted(edges):
            print(f"{source} -> {', '.join(sorted(edges[source]))}")

    problems = []
    for source, targets in sorted(edges.items()):
        if source.split("/")[0] != FRAMEWORK:
            continue
        for target, places in sorted(targets.items()):
            if target.split("/")[0] != FRAMEWORK and (source, target) not in ALLOWED_FRAMEWORK_INCLUDES:
                problems.append(f"framework folder {source} includes product folder {target}: {', '.join(places)}")

    for group in find_cycles(edges):
        if group in ALLOWED_CYCLES:
            continue
        lines = [f"folders include each other: {' <-> '.join(group)}"]
        for source in group:
            for target in group:
                for place in edges.get(source, {}).get(target, []):
                    lines.append(f"  {source} -> {target}: {place}")
        problems.append("\n".join(lines))

    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
