#!/usr/bin/env python3
"""Prints which folder of the project includes which, as the compiler resolves the includes
(the compile commands of a build), and fails when the folders include each other in a cycle
or when a folder uses one its layer may not use.

Usage: scripts/check-layers.py [BUILD_DIR]   (default: build)

The layers, lowest first; a folder may use the folders listed for it and nothing else.
tests/ and fuzz/ use what they test and are not part of the graph."""
import json
import os
import re
import sys

ALLOWED = {
    "base": set(),
    "formats": {"base"},
    "text": {"base", "formats"},
    "gdi": {"base", "formats", "text"},
    "canvas": {"base", "formats", "text"},
    "metafile": {"base", "formats", "text"},
    # The PDF knows finished geometry only: no GDI state, no records, no metafiles.
    "pdf": {"base", "formats", "text", "canvas"},
    # The player lowers GDI onto any canvas: it does not know the PDF.
    "player": {"base", "formats", "text", "gdi", "canvas", "metafile"},
    "word": {"base", "formats", "text", "canvas"},
    "queue": {"base"},
    # The library the front ends call: it knows none of them.
    "app": {"base", "formats", "text", "gdi", "canvas", "metafile", "player", "pdf", "word"},
    # The front ends: the command line (with the service and the queue's commands) and the
    # desktop application, peers that do not use each other.
    "cli": {"base", "formats", "text", "gdi", "canvas", "metafile", "player", "pdf", "word", "app", "queue"},
    "app/gui": {"base", "formats", "text", "gdi", "canvas", "metafile", "player", "pdf", "word", "app"},
}
# Folders inside a layer that are layers of their own.
SUBLAYERS = {"app/gui"}
LEAVES = {"tests", "fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def folder_of(root, path):
    rel = os.path.relpath(os.path.realpath(path), root)
    if rel.startswith(".."):
        return None
    parts = rel.split(os.sep)
    if len(parts) > 2 and "/".join(parts[:2]) in SUBLAYERS:
        return "/".join(parts[:2])
    return parts[0]


def main():
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    edges = {}
    seen = set()

    def visit(path, include_dirs):
        key = (path, include_dirs)
        if key in seen:
            return
        seen.add(key)
        here = folder_of(root, path)
        try:
            with open(path, errors="replace") as f:
                text = f.read()
        except OSError:
            return
        for name in INCLUDE.findall(text):
            for d in (os.path.dirname(path),) + include_dirs:
                candidate = os.path.join(d, name)
                if os.path.isfile(candidate):
                    there = folder_of(root, candidate)
                    if there is not None and here is not None and there != here and os.path.realpath(candidate).find(os.path.realpath(build)) != 0:
                        edges.setdefault(here, set()).add(there)
                    if there is not None:
                        visit(os.path.realpath(candidate), include_dirs)
                    break

    for entry in commands:
        args = entry.get("arguments") or entry["command"].split()
        dirs = []
        for i, a in enumerate(args):
            if a == "-I" and i + 1 < len(args):
                dirs.append(args[i + 1])
            elif a.startswith("-I"):
                dirs.append(a[2:])
        source = os.path.join(entry["directory"], entry["file"])
        if folder_of(root, source) in (None,) or os.path.realpath(source).startswith(os.path.realpath(build)):
            continue
        visit(os.path.realpath(source), tuple(os.path.join(entry["directory"], d) for d in dirs))

    failed = False
    print("folder -> the folders it includes")
    for folder in sorted(edges):
        if folder in LEAVES:
            continue
        used = sorted(u for u in edges[folder] if u not in LEAVES)
        print(f"  {folder:9} -> {' '.join(used) if used else '(nothing)'}")
        if folder not in ALLOWED:
            print(f"    {folder} is no layer of the project")
            failed = True
            continue
        for u in used:
            if u not in ALLOWED[folder]:
                print(f"    {folder} may not use {u}")
                failed = True

    # Cycles among the folders (leaves left out).
    graph = {f: {u for u in us if u not in LEAVES} for f, us in edges.items() if f not in LEAVES}
    state = {}
    stack = []

    def dfs(node):
        nonlocal failed
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                print("cycle: " + " -> ".join(cycle))
                failed = True
            elif nxt not in state:
                dfs(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            dfs(node)
    if failed:
        print("the folders do not keep their layers")
        return 1
    print("the folders keep their layers: no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
