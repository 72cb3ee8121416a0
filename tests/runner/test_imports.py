#!/usr/bin/env python3
"""The runner's modules import one another in one direction: no circle among
them, counting every import (at the top of a module, inside a function, and
through importlib with a constant name), so that none is hidden by an import
moved into a function."""
import ast
import os
import sys
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "zvrun")


def imports_of(path, modules):
    """The runner modules that the file at PATH imports anywhere in it."""
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found.update(a.name.split(".")[0] for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            found.add(node.module.split(".")[0])
        elif isinstance(node, ast.Call) and getattr(node.func, "attr", getattr(node.func, "id", "")) \
                in ("import_module", "__import__") and node.args and isinstance(node.args[0], ast.Constant):
            found.add(str(node.args[0].value).split(".")[0])
    return found & modules


def graph():
    names = {f[:-3] for f in os.listdir(RUNNER) if f.endswith(".py")}
    return {n: imports_of(os.path.join(RUNNER, n + ".py"), names) - {n} for n in names}


def circle(g):
    """A circle of G as a list of modules (first and last the same), or None."""
    state = {}

    def visit(n, path):
        state[n] = "open"
        for m in sorted(g[n]):
            if state.get(m) == "open":
                return path[path.index(m):] + [m]
            if m not in state:
                found = visit(m, path + [m])
                if found:
                    return found
        state[n] = "done"
        return None
    for n in sorted(g):
        if n not in state:
            found = visit(n, [n])
            if found:
                return found
    return None


class ImportGraph(unittest.TestCase):
    def test_finder_sees_a_circle(self):
        self.assertEqual(circle({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a", "b", "c", "a"])
        self.assertIsNone(circle({"a": {"b", "c"}, "b": {"c"}, "c": set()}))

    def test_no_circle(self):
        g = graph()
        self.assertIn("__main__", g)
        found = circle(g)
        self.assertIsNone(found, "the runner's modules import in a circle: " + " -> ".join(found or []))


if __name__ == "__main__":
    if sys.argv[1:] == ["--print"]:
        for n, ms in sorted(graph().items()):
            print(f"{n}: {' '.join(sorted(ms))}")
        sys.exit(0)
    unittest.main()
