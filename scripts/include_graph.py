#!/usr/bin/env python3
"""The include graph of the source tree, folders as nodes, checked against the layers below.

  include_graph.py <source root>
      Prints every folder with the folders it includes, and fails on an include that runs from a
      lower layer to a higher one, on a cycle, and on a folder that is in no layer.

  include_graph.py --picture dot|text <source root>
      Draws the same graph with the number of includes on each edge, every edge pointing down the
      layers: as Graphviz DOT (`dot -Tsvg`), or as text, top layer first, each folder with the
      folders it includes. Fails as the check does, saying why on stderr.

  include_graph.py --no-sdk <source root> <compile_commands.json> <SDK root> <sources...>
      The plain libraries' sources: fails when one is compiled with the SDK on its include path,
      or when it or a header of ours that it includes, directly or not, includes an SDK header.
"""

import json
import os
import re
import sys

# Bottom to top. A folder includes only folders below it, or beside it in its own layer as long
# as that makes no cycle.
LAYERS = [
    ["platform"],                            # thin seams over the system, plain C++
    ["engine"],                              # the signal path, meters, ids and shared records
    ["codec"],                               # the codec preview
    ["reports", "update", "uisize"],         # report files, update check, the editor's size
    ["editor/webview"],                      # the web-view kit's page side
    ["processor"],                           # the VST3 audio processor
    ["controller"],                          # the VST3 edit controller
    ["editor"],                              # the editor's view
    ["editor/bindings"],                     # the page's script functions
    ["plugin"],                              # the factory: where everything is put together
    ["tools", "bench", "tests"],             # programs around the plug-in
]
# Below every layer: a folder of ours may include the SDK, the rest is checked by --no-sdk.
SDK_PREFIXES = ("pluginterfaces/", "public.sdk/", "base/source/", "base/thread/")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)

RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}


def node_of(relative_dir):
    """The deepest folder of a layer that holds relative_dir, or None."""
    parts = relative_dir.split("/")
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in RANK:
            return candidate
    return None


def quoted_includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def resolve(root, including_file, name):
    """The file a quoted include names: beside the including file, else from the root; None for
    a header that is not ours."""
    for base in (os.path.dirname(including_file), root):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate) and os.path.commonpath([candidate, root]) == root:
            return candidate
    return None


def source_files(root):
    for top in sorted({folder.split("/")[0] for folder in RANK}):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(dirpath, name)


def folder_graph(root):
    edges = {}  # (from, to) -> every "file -> include" that makes the edge
    unplaced = []
    for path in source_files(root):
        relative = os.path.relpath(path, root)
        source_node = node_of(os.path.dirname(relative))
        if source_node is None:
            unplaced.append(relative)
            continue
        for name in quoted_includes(path):
            target = resolve(root, path, name)
            if target is None:
                continue
            target_node = node_of(os.path.dirname(os.path.relpath(target, root)))
            if target_node is None:
                unplaced.append(os.path.relpath(target, root))
            elif target_node != source_node:
                edges.setdefault((source_node, target_node), []).append(f"{relative} -> {name}")
    return edges, sorted(set(unplaced))


def find_cycle(nodes, edges):
    """One cycle as a list of folders, or None."""
    successors = {node: sorted(b for (a, b) in edges if a == node) for node in nodes}
    state = {}  # absent: unvisited; 1: on the path; 2: done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for successor in successors[node]:
            if state.get(successor) == 1:
                return path[path.index(successor):] + [successor]
            if successor not in state:
                cycle = visit(successor)
                if cycle:
                    return cycle
        path.pop()
        state[node] = 2
        return None

    for node in nodes:
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def targets_of(folder, edges):
    """The folders that folder includes, nearest layer first."""
    return sorted((b for (a, b) in edges if a == folder), key=lambda b: (-RANK[b], b))


def graph_failures(edges, unplaced):
    failures = [f"not in any layer: {path}" for path in unplaced]
    for (a, b), includes in sorted(edges.items()):
        if RANK[b] > RANK[a]:
            failures.append(f"upward include {a} -> {b}: {includes[0]}")
    cycle = find_cycle([folder for layer in LAYERS for folder in layer], edges)
    if cycle:
        failures.append("cycle: " + " -> ".join(cycle))
    return failures


def report(failures, stream=sys.stdout):
    for failure in failures:
        print("FAIL " + failure, file=stream)
    return not failures


def check_graph(root):
    edges, unplaced = folder_graph(root)
    print("Folder include graph, bottom layer first (folder -> folders it includes):")
    for rank, layer in enumerate(LAYERS):
        for folder in layer:
            targets = targets_of(folder, edges)
            print(f"  {rank:2} {folder:16} -> {', '.join(targets) if targets else '(nothing of ours)'}")
    return report(graph_failures(edges, unplaced))


def dot_picture(edges):
    """Graphviz DOT: one row a layer, the top layer first, so that every edge points down."""
    lines = ["digraph includes {", "  rankdir=TB;", '  node [shape=box, fontname="Helvetica"];',
             '  edge [fontname="Helvetica", fontsize=10];']
    for rank in reversed(range(len(LAYERS))):
        names = " ".join(f'"{folder}";' for folder in LAYERS[rank])
        lines.append(f"  {{ rank=same; {names} }}")
    # Unseen edges from each layer to the next keep the rows in layer order where no include does.
    for upper, lower in zip(reversed(LAYERS[1:]), reversed(LAYERS[:-1])):
        lines.append(f'  "{upper[0]}" -> "{lower[0]}" [style=invis];')
    for rank in reversed(range(len(LAYERS))):
        for folder in LAYERS[rank]:
            for target in targets_of(folder, edges):
                count = len(edges[(folder, target)])
                colour = ", color=red" if RANK[target] > rank else ""
                lines.append(f'  "{folder}" -> "{target}" [label="{count}"{colour}];')
    lines.append("}")
    return "\n".join(lines)


def text_picture(edges):
    """Top layer first; under each folder the folders it includes with the number of includes."""
    lines = []
    for rank in reversed(range(len(LAYERS))):
        lines.append(f"{rank:2} " + "   ".join(f"[{folder}]" for folder in LAYERS[rank]))
        for folder in LAYERS[rank]:
            targets = targets_of(folder, edges)
            if targets:
                line = f"     {folder} ->"
                indent = " " * len(line)
                for n, target in enumerate(targets):
                    item = f" {target} {len(edges[(folder, target)])}" + ("," if n + 1 < len(targets) else "")
                    if len(line) + len(item) > 100:
                        lines.append(line)
                        line = indent
                    line += item
                lines.append(line)
    return "\n".join(lines)


def draw_graph(root, form):
    edges, unplaced = folder_graph(root)
    print(dot_picture(edges) if form == "dot" else text_picture(edges))
    # Apart from the picture, which may go to a file.
    return report(graph_failures(edges, unplaced), sys.stderr)


def sdk_includes_reached(root, source):
    """(chain, SDK header) for every SDK include reached from source through headers of ours."""
    found = []
    seen = set()
    stack = [(source, [os.path.relpath(source, root)])]
    while stack:
        path, chain = stack.pop()
        if path in seen:
            continue
        seen.add(path)
        for name in quoted_includes(path):
            if name.startswith(SDK_PREFIXES):
                found.append((chain, name))
                continue
            target = resolve(root, path, name)
            if target is not None:
                stack.append((target, chain + [os.path.relpath(target, root)]))
    return found


def check_no_sdk(root, compile_commands, sdk_root, sources):
    with open(compile_commands, encoding="utf-8") as f:
        commands = {os.path.realpath(entry["file"]): entry.get("command", " ".join(entry.get("arguments", [])))
                    for entry in json.load(f)}
    sdk_root = os.path.realpath(sdk_root)
    failures = []
    for source in sorted(set(sources)):
        relative = os.path.relpath(source, root)
        if not source.endswith((".h", ".hpp")):
            command = commands.get(source)
            if command is None:
                failures.append(f"{relative}: not in the compile commands")
            elif sdk_root in command:
                failures.append(f"{relative}: compiled with the SDK on its include path")
        for chain, header in sdk_includes_reached(root, source):
            failures.append(f"{' -> '.join(chain)} includes {header}")
    print(f"{len(set(sources))} sources of the plain libraries checked")
    return report(failures)


def main(argv):
    if len(argv) >= 5 and argv[1] == "--no-sdk":
        root = os.path.realpath(argv[2])
        return 0 if check_no_sdk(root, argv[3], argv[4], [os.path.realpath(s) for s in argv[5:]]) else 1
    if len(argv) == 4 and argv[1] == "--picture" and argv[2] in ("dot", "text"):
        return 0 if draw_graph(os.path.realpath(argv[3]), argv[2]) else 1
    if len(argv) == 2:
        return 0 if check_graph(os.path.realpath(argv[1])) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
