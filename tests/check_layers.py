#!/usr/bin/env python3
"""Checks the layering of src/ (docs/HACKING.md, "The dependency rule").

Usage: check_layers.py SRC_DIR

1. No include circle: between modules (a header and the source of the same
   name are one module) and between the layers (folders).
2. Each layer includes only the layers below it.
3. Only run/ and shared/ write the quit status and the quit flag.

Prints each fault on a line and exits with 1 when there is one.
"""
import os
import re
import sys

# The layers, each with the layers it may include. "base" is the files at
# the top of src/ (args.h, output.h, jsonread.h), "main" is main.cpp.
# commands/ and events/ are one layer, the command families: the live
# modes are rows of the command table, and the message log prints decoded
# messages as the live modes do.
ALLOWED = {
    'shared': set(),
    'base': {'shared'},
    'link': {'base', 'shared'},
    'families': {'base', 'shared'},
    'cli': {'families', 'base', 'shared'},
    'term': {'cli', 'base', 'shared'},
    # The station history: rows made from decoded messages as the live
    # modes read them, its store, and the history command family, whose
    # row in the command table names it only by its extern.
    'history': {'cli', 'families', 'base', 'shared'},
    # The MQTT bridge's model: topics, payloads, discovery, the outbox; no
    # socket (the broker's link is link/mqtt).
    'mqtt': {'history', 'base', 'shared'},
    'run': {'link', 'cli', 'term', 'families', 'history', 'mqtt', 'base', 'shared'},
    'main': {'run', 'cli', 'base', 'shared'},
}
FOLDER_LAYER = {'commands': 'families', 'events': 'families'}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
QUIT_WRITE = re.compile(r'\bsetQuitStatus\s*\(|\bquitRequested\s*=[^=]')


def layer_of(rel):
    parts = rel.split('/')
    if len(parts) == 1:
        return 'main' if parts[0] == 'main.cpp' else 'base'
    return FOLDER_LAYER.get(parts[0], parts[0])


def resolve(src, rel_dir, name):
    # Includes name their folder ("run/darvtool.h"); the top-level files and
    # shared/ are found by their bare names.
    for cand in (name, os.path.join('shared', name)):
        if os.path.isfile(os.path.join(src, cand)):
            return cand
    return None   # a generated header (version.h) or a system one


def find_cycle(graph):
    """A list of nodes forming a circle, or None (iterative DFS)."""
    WHITE, GREY, BLACK = 0, 1, 2
    colour = {n: WHITE for n in graph}
    for root in sorted(graph):
        if colour[root] != WHITE:
            continue
        stack = [(root, iter(sorted(graph[root])))]
        path = [root]
        colour[root] = GREY
        while stack:
            node, it = stack[-1]
            nxt = next(it, None)
            if nxt is None:
                colour[node] = BLACK
                stack.pop()
                path.pop()
                continue
            if colour.get(nxt, WHITE) == GREY:
                return path[path.index(nxt):] + [nxt]
            if colour.get(nxt, WHITE) == WHITE:
                colour[nxt] = GREY
                path.append(nxt)
                stack.append((nxt, iter(sorted(graph.get(nxt, ())))))
    return None


def main():
    src = sys.argv[1]
    faults = []
    modules = {}
    layers = {}
    for dirpath, _, files in os.walk(src):
        for f in files:
            if not f.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(dirpath, f)
            rel = os.path.relpath(path, src)
            with open(path, encoding='utf-8') as fh:
                text = fh.read()
            mod = os.path.splitext(rel)[0]
            modules.setdefault(mod, set())
            lay = layer_of(rel)
            layers.setdefault(lay, set())
            if QUIT_WRITE.search(text) and lay not in ('run', 'shared'):
                faults.append(f'{rel}: writes the quit status (only run/ and shared/ may)')
            for name in INCLUDE.findall(text):
                target = resolve(src, os.path.dirname(rel), name)
                if target is None:
                    continue
                tmod = os.path.splitext(target)[0]
                if tmod != mod:
                    modules[mod].add(tmod)
                tlay = layer_of(target)
                if tlay != lay:
                    layers[lay].add(tlay)
                    if tlay not in ALLOWED.get(lay, set()):
                        faults.append(f'{rel}: includes "{name}": {lay} may not include {tlay}')
    for graph, what in ((modules, 'modules'), (layers, 'layers')):
        cycle = find_cycle(graph)
        if cycle:
            faults.append(f'include circle between {what}: ' + ' -> '.join(cycle))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
