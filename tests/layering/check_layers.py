#!/usr/bin/env python3
"""Checks every `#include "..."` of src/, tools/, tests/ and bench/ against the
layer table (docs/layers.txt), and the lines the table reserves to some folders.

    check_layers.py [--root DIR] [--table FILE]   check a tree; status 1 on any violation
    check_layers.py --self-test                   check the checker on small generated trees

Python 3 standard library only.
"""

import argparse
import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
TREES = ("src", "tools", "tests", "bench")
SKIPPED_FOLDERS = {"node_modules", "fixtures"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class TableError(Exception):
    pass


class Entry:
    """One line of [layers] or [outside]: a folder (or "name/*") and the
    siblings it may include."""

    def __init__(self, pattern, siblings, line):
        self.pattern = pattern
        self.siblings = siblings
        self.line = line
        self.layer = pattern.split("/")[0]

    def unit_of(self, path):
        """The unit this entry makes of a path below the tree root, or None."""
        parts = path.split("/")
        if self.pattern.endswith("/*"):
            base = self.pattern[:-2].split("/")
            # The file must lie inside a folder below base, not in base itself.
            if len(parts) > len(base) + 1 and parts[: len(base)] == base:
                return "/".join(parts[: len(base) + 1])
            return None
        own = self.pattern.split("/")
        if len(parts) > len(own) and parts[: len(own)] == own:
            return self.pattern
        return None

    def allows_sibling(self, unit):
        return any(unit == s or unit.startswith(s + "/") for s in self.siblings)


class Table:
    def __init__(self, text):
        self.layers = []  # Entry, in the table's order
        self.outside = []
        self.restricted = []  # (compiled expression, text, folders, line)
        self.layer_order = []  # layer names, bottom first
        section = None
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                if section not in ("layers", "outside", "restricted"):
                    raise TableError(f"line {number}: unknown section [{section}]")
                continue
            if section == "restricted":
                expression, _, folders = line.rpartition(": ")
                if not expression:
                    raise TableError(f"line {number}: a restricted line needs 'EXPRESSION: folder ...'")
                try:
                    compiled = re.compile(expression)
                except re.error as error:
                    raise TableError(f"line {number}: {error}")
                self.restricted.append((compiled, expression, folders.split(), number))
                continue
            if section not in ("layers", "outside"):
                raise TableError(f"line {number}: an entry outside [layers] and [outside]")
            pattern, _, siblings = line.partition(":")
            entry = Entry(pattern.strip(), siblings.split(), number)
            if section == "layers":
                self.add_layer_entry(entry)
            else:
                self.outside.append(entry)

    def add_layer_entry(self, entry):
        if entry.layer in self.layer_order and self.layer_order[-1] != entry.layer:
            raise TableError(f"line {entry.line}: the entries of layer {entry.layer} must stand together")
        if entry.layer not in self.layer_order:
            self.layer_order.append(entry.layer)
        for sibling in entry.siblings:
            if sibling.split("/")[0] != entry.layer:
                raise TableError(
                    f"line {entry.line}: {sibling} is not of layer {entry.layer}; lower layers need no naming"
                )
            if not any(e.pattern == sibling for e in self.layers):
                raise TableError(f"line {entry.line}: {sibling} must come before {entry.pattern}")
        self.layers.append(entry)

    def src_unit(self, path):
        """(unit, entry) of a path below src/, or (None, None)."""
        best = (None, None)
        for entry in self.layers:
            unit = entry.unit_of(path)
            if unit and (best[0] is None or len(unit) > len(best[0])):
                best = (unit, entry)
        return best

    def outside_entry(self, path):
        for entry in self.outside:
            if entry.unit_of(path) or entry.pattern == path.split("/")[0] + "/*":
                return entry
        return None

    def layer_index(self, unit):
        return self.layer_order.index(unit.split("/")[0])


def source_files(root):
    for tree in TREES:
        top = os.path.join(root, tree)
        for folder, subfolders, files in os.walk(top):
            subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS)
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, table, source, included):
    """The root-relative path an include names, as the build's include folders
    find it; a path into src/ for a generated header of a known folder; None
    when nothing matches."""
    folder = os.path.dirname(source)
    for base in (folder, "src", "tests/support", "tests"):
        candidate = os.path.normpath(os.path.join(base, included)).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    if table.src_unit(included)[0]:
        return "src/" + included
    return None


def is_within(path, folder):
    return path == folder or path.startswith(folder + "/")


def check_include(table, source, target):
    """The reason an include is not allowed, or None."""
    source_tree = source.split("/")[0]
    target_tree = target.split("/")[0]
    if source_tree == "src":
        if target_tree != "src":
            return f"src/ may not include {target_tree}/"
        from_unit, from_entry = table.src_unit(source[4:])
        to_unit, _ = table.src_unit(target[4:])
        if to_unit is None:
            return f"{os.path.dirname(target)} is not in the layer table"
        if to_unit == from_unit:
            return None
        from_index, to_index = table.layer_index(from_unit), table.layer_index(to_unit)
        if to_index < from_index:
            return None
        if to_index > from_index:
            return f"{from_unit} reaches up to {to_unit} (layer {to_unit.split('/')[0]} is above {from_unit.split('/')[0]})"
        if from_entry.allows_sibling(to_unit):
            return None
        return f"{from_unit} reaches sideways to {to_unit}, which the table does not name for it"
    # tools/, tests/, bench/: above every layer.
    if target_tree == "src":
        if table.src_unit(target[4:])[0] is None:
            return f"{os.path.dirname(target)} is not in the layer table"
        return None
    entry = table.outside_entry(source)
    source_folder = os.path.dirname(source)
    target_folder = os.path.dirname(target)
    own = is_within(target_folder, source_folder) or (
        is_within(source_folder, target_folder) and target_folder != source_tree
    )
    if own or (entry and entry.allows_sibling(target_folder)):
        return None
    return f"{source_folder} may not include {target_folder}, another folder of {source_tree}/"


def check_tree(root, table_path):
    """Every violation of the tree as 'path:line: text', in file order."""
    with open(table_path, encoding="utf-8") as table_file:
        table = Table(table_file.read())
    violations = []
    unlisted = set()
    for source in source_files(root):
        if source.startswith("src/") and table.src_unit(source[4:])[0] is None:
            folder = os.path.dirname(source)
            if folder not in unlisted:
                unlisted.add(folder)
                violations.append(f"{source}:1: {folder} is not in the layer table")
            continue
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            lines = text.read().splitlines()
        place = source[4:] if source.startswith("src/") else source
        for number, line in enumerate(lines, 1):
            for expression, shown, folders, _ in table.restricted:
                if expression.search(line) and not any(is_within(place, f) for f in folders):
                    violations.append(f"{source}:{number}: only {' '.join(folders)} may hold a line like /{shown}/")
            match = INCLUDE.match(line)
            if not match:
                continue
            included = match.group(1)
            target = resolve(root, table, source, included)
            if target is None:
                violations.append(f'{source}:{number}: cannot find "{included}"')
                continue
            reason = check_include(table, source, target)
            if reason:
                violations.append(f'{source}:{number}: includes "{included}": {reason}')
    return violations


# The self-test: a small tree that passes, and one change of it per case that
# must give exactly one violation naming the fault.
SELF_TEST_TABLE = """
[layers]
low
mid/a
mid/b: mid/a
high
[outside]
tests/*: tests/support
[restricted]
^\\s*#\\s*include\\s*<gtk/: high tests/high
"""

SELF_TEST_TREE = {
    "src/low/l.h": "#pragma once\n",
    "src/mid/a/a.h": '#include "low/l.h"\n',
    "src/mid/b/b.h": '#include "mid/a/a.h"\n#include "low/l.h"\n',
    "src/high/h.cpp": '#include "mid/b/b.h"\n#include <gtk/gtk.h>\n#include "mid/b/generated.h"\n',
    "tests/support/s.h": '#include "high/h.h"\n',
    "tests/high/t.cpp": '#include "s.h"\n#include "local.h"\n#include "high/h.h"\n',
    "tests/high/local.h": "",
    "tests/high/sub/u.cpp": '#include "../local.h"\n',
    "src/high/h.h": "",
}

SELF_TEST_CASES = [
    # (name, files added or replaced, words the one violation must hold)
    ("UpwardInclude", {"src/low/up.cpp": '#include "high/h.h"\n'}, "low reaches up to high"),
    ("SidewaysInclude", {"src/mid/a/side.cpp": '#include "mid/b/b.h"\n'}, "mid/a reaches sideways to mid/b"),
    ("GtkOutsideItsFolders", {"src/mid/a/ui.cpp": "#include <gtk/gtk.h>\n"}, "only high tests/high may hold"),
    ("FolderNotInTable", {"src/extra/e.cpp": ""}, "src/extra is not in the layer table"),
    ("SrcIncludesTests", {"src/low/t.cpp": '#include "s.h"\n'}, "src/ may not include tests/"),
    ("OtherTestFolder", {"tests/other/o.cpp": '#include "../high/local.h"\n'}, "may not include tests/high"),
    ("MissingHeader", {"src/low/m.cpp": '#include "nowhere.h"\n'}, 'cannot find "nowhere.h"'),
]

SELF_TEST_TABLE_CASES = [
    ("SiblingNamedLater", "[layers]\nx/a: x/b\nx/b\n", "x/b must come before x/a"),
    ("LayerSplit", "[layers]\nx/a\ny\nx/b\n", "layer x must stand together"),
    ("SiblingOfOtherLayer", "[layers]\nx\ny/a: x\n", "x is not of layer y"),
]


def write_tree(root, files, table):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)
    table_path = os.path.join(root, "layers.txt")
    with open(table_path, "w", encoding="utf-8") as out:
        out.write(table)
    return table_path


def self_test():
    failures = []
    with tempfile.TemporaryDirectory(prefix="quarnel-layering-") as scratch:
        clean = os.path.join(scratch, "clean")
        found = check_tree(clean, write_tree(clean, SELF_TEST_TREE, SELF_TEST_TABLE))
        if found:
            failures.append(f"Clean: expected no violation, got {found}")
        for name, change, words in SELF_TEST_CASES:
            root = os.path.join(scratch, name)
            found = check_tree(root, write_tree(root, {**SELF_TEST_TREE, **change}, SELF_TEST_TABLE))
            if len(found) != 1 or words not in found[0]:
                failures.append(f"{name}: expected one violation with '{words}', got {found}")
        for name, table, words in SELF_TEST_TABLE_CASES:
            try:
                Table(table)
                failures.append(f"{name}: the table was accepted")
            except TableError as error:
                if words not in str(error):
                    failures.append(f"{name}: expected '{words}', got '{error}'")
    for failure in failures:
        print(failure)
    total = 1 + len(SELF_TEST_CASES) + len(SELF_TEST_TABLE_CASES)
    print(f"{total - len(failures)} of {total} self-test cases passed")
    return 1 if failures else 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("--table", default=None)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    table = args.table or os.path.join(args.root, "docs", "layers.txt")
    try:
        violations = check_tree(args.root, table)
    except TableError as error:
        print(f"{table}: {error}")
        return 1
    for violation in violations:
        print(violation)
    if violations:
        print(f"{len(violations)} violations of {os.path.relpath(table, args.root)}")
        return 1
    print(f"every include follows {os.path.relpath(table, args.root)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
