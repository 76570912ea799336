#!/usr/bin/env python3
"""Fails when the project's target graph has a cycle.

usage: library_graph_check.py CMAKE SOURCE_DIR

Configures the project's libraries alone (no tests, no benchmarks) in a
temporary folder with CMake's --graphviz output, reads the dependency edges
from it and prints every set of targets that reach each other, with one
cycle through each set. Exit status 1 for any cycle, 2 when the configure
fails.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


def read_graph(dot_text):
    names, edges = {}, {}
    for line in dot_text.splitlines():
        m = NODE.match(line)
        if m:
            names[m.group(1)] = m.group(2)
            continue
        m = EDGE.match(line)
        if m:
            edges.setdefault(m.group(1), set()).add(m.group(2))
    graph = {names[a]: sorted(names[b] for b in bs) for a, bs in edges.items()}
    for name in names.values():
        graph.setdefault(name, [])
    return graph


def strongly_connected(graph):
    """Tarjan's components, iteratively: the graph has hundreds of targets."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(graph[root]))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(graph[nxt])))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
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
                if len(component) > 1 or node in graph[node]:
                    result.append(sorted(component))
    return result


def one_cycle(graph, component):
    """A path from the component's first member back to itself inside it."""
    members = set(component)
    start = component[0]
    parents, frontier = {start: None}, [start]
    while frontier:
        following = []
        for node in frontier:
            for nxt in graph[node]:
                if nxt == start:
                    path = [node]
                    while parents[path[-1]] is not None:
                        path.append(parents[path[-1]])
                    return list(reversed(path)) + [start]
                if nxt in members and nxt not in parents:
                    parents[nxt] = node
                    following.append(nxt)
        frontier = following
    return [start, start]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cmake")
    parser.add_argument("source")
    args = parser.parse_args()
    cmake, source = args.cmake, args.source
    with tempfile.TemporaryDirectory(prefix="library_graph_") as build:
        dot = os.path.join(build, "targets.dot")
        configure = subprocess.run(
            [cmake, "-S", source, "-B", build, "-G", "Ninja", "-DKV_BUILD_TESTS=OFF", "-DKV_BUILD_BENCH=OFF",
             "--graphviz=" + dot], capture_output=True, text=True)
        if configure.returncode != 0:
            print(configure.stdout + configure.stderr)
            print("the configure for the target graph failed")
            return 2
        with open(dot) as f:
            graph = read_graph(f.read())
    cycles = strongly_connected(graph)
    for component in cycles:
        print("targets that depend on each other: " + ", ".join(component))
        print("  for example: " + " -> ".join(one_cycle(graph, component)))
    if not cycles:
        print(f"{len(graph)} targets, no cycle")
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main())
