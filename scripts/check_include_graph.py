#!/usr/bin/env python3
"""Checks that the folders of src/ include each other without a cycle.

Every `#include "..."` in a source or header under src/ is an edge from the including file's folder
to the folder of the included file (spelled from src/, as the sources do: "runtime/object/heap.h").
Includes of the public headers (include/vorlax) and of files that are not under src/ lead nowhere
in src/ and are left out; an include that names a folder of src/ but no file in it (a generated
header has its template there, e.g. version.h.in) still counts as an edge to that folder.

Prints each cycle found (the folders of one strongly connected component, with the includes that
join them) and exits 1; exits 0 when the graph has none. `--print` lists the graph's edges.

    scripts/check_include_graph.py [--print] [SRC]
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".in"}


def folder_of_include(src: Path, including: Path, name: str):
    """The folder of src/ (relative, with '/') that an include names, or None."""
    target = src / name
    # Spelled from src/: the folder counts even without the file (a generated header).
    if target.parent != src and target.parent.is_dir():
        return target.parent.relative_to(src).as_posix()
    # Spelled from the including file's folder.
    target = including.parent / name
    if target.is_file():
        return target.parent.resolve().relative_to(src.resolve()).as_posix()
    return None


def include_graph(src: Path):
    """edges[a][b]: the (file, include) pairs by which folder a includes folder b."""
    edges = defaultdict(lambda: defaultdict(list))
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        here = path.parent.resolve().relative_to(src.resolve()).as_posix()
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            there = folder_of_include(src, path, name)
            if there is not None and there != here:
                edges[here][there].append((path.relative_to(src).as_posix(), name))
    return edges


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, iteratively: the components, each a list of folders."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges.get(succ, {})))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def main(argv):
    show = "--print" in argv
    rest = [a for a in argv if a != "--print"]
    src = Path(rest[0]) if rest else Path(__file__).resolve().parent.parent / "src"
    edges = include_graph(src)
    nodes = sorted(set(edges) | {b for a in edges for b in edges[a]})
    if show:
        for a in sorted(edges):
            for b in sorted(edges[a]):
                print(f"{a} -> {b} ({len(edges[a][b])} includes)")
    cycles = [c for c in strongly_connected(nodes, edges) if len(c) > 1]
    for component in cycles:
        print("include cycle between folders: " + ", ".join(component))
        for a in component:
            for b in component:
                for file, name in edges[a].get(b, []):
                    print(f"  {file} includes {name}")
    if cycles:
        return 1
    print(f"no include cycle among the {len(nodes)} folders of {src}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
