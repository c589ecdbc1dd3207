#!/usr/bin/env python3
"""The include rules of src/: every folder sits on a layer, and a file may
include only headers of its own folder or of folders on lower layers. So no
arrow runs upwards, folders on one layer never reach each other, and folders
cannot form a circle (checked as well, so a wrong table cannot hide one).

Usage: check_includes.py SRC_DIR [STAMP]   exit 1 and one line per fault.
"""
import os
import re
import sys

# Lowest first. Folders on one layer are peers and do not include each other.
LAYERS = [
    ["base"],                           # text, time, identifiers, IPv4, cancellation, errors
    ["platform"],                       # what differs between operating systems
    ["net"],                            # sockets, the HTTP client, URLs, JSON writing
    ["devices"],                        # device records and the store
    ["discovery", "sweep", "manuals"],  # producers, and the manuals library
    ["troubleshoot", "scan"],           # connection checks; the scan controller
    ["app"],                            # the application object, scan hooks, start-up helpers
    ["http"],                           # the server and every handler
    ["(main)"],                         # src/main.cpp
]
RANK = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(rel):
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else "(main)"


def edges(src):
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".in")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                if "/" not in target:
                    continue  # a generated file or a header beside it
                yield rel, folder_of(rel), target.split("/")[0], target


def find_cycle(graph):
    state = {}

    def visit(node, stack):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, stack)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def main():
    src = sys.argv[1]
    faults, graph = [], {}
    for rel, own, other, target in edges(src):
        if own not in RANK:
            faults.append(f"{rel}: folder {own} is on no layer (add it to {__file__})")
            continue
        if other == own:
            continue
        if other not in RANK:
            faults.append(f"{rel}: includes {target} from folder {other}, which is on no layer")
            continue
        graph.setdefault(own, set()).add(other)
        if RANK[other] >= RANK[own]:
            how = "on the same layer as" if RANK[other] == RANK[own] else "on a higher layer than"
            faults.append(f"{rel}: includes {target}: {other} is {how} {own}")
    cycle = find_cycle(graph)
    if cycle:
        faults.append("folders form a circle: " + " -> ".join(cycle))
    for f in faults:
        print("include rule: " + f, file=sys.stderr)
    if faults:
        return 1
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
