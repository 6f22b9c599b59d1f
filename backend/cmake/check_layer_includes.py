#!/usr/bin/env python3
"""The layers' headers and sources include only their own layer and the layers
below it: the same dependency lists the libraries link with
(zelko_layer(name DEPS ...) in backend/CMakeLists.txt, followed through).
The link checks catch an upward call; this catches an upward include that
calls nothing (a header-only use). Exits 1 and names every offending line."""
import pathlib
import re
import sys

backend = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
cmake = (backend / "CMakeLists.txt").read_text()

deps = {}
for m in re.finditer(r"zelko_layer\((\w+)\s+DEPS([^)]*)\)", cmake):
    deps[m.group(1)] = {d[len("zelko_"):] for d in m.group(2).split() if d.startswith("zelko_")}

def below(layer, seen=None):
    seen = set() if seen is None else seen
    for d in deps.get(layer, ()):
        if d not in seen:
            seen.add(d)
            below(d, seen)
    return seen

problems = []
for layer in sorted(deps):
    allowed = below(layer) | {layer}
    folder = backend / "src" / layer
    for path in sorted(folder.glob("*.[ch]pp")):
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = re.match(r'\s*#\s*include\s+"(\w+)/', line)
            if m and m.group(1) in deps and m.group(1) not in allowed:
                problems.append(f"{path.relative_to(backend)}:{number}: {layer} includes {m.group(1)}/ (allowed: {', '.join(sorted(allowed))})")

for p in problems:
    print(p)
print(f"{len(deps)} layers checked, {len(problems)} upward include(s)")
sys.exit(1 if problems else 0)
