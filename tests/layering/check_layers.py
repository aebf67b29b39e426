#!/usr/bin/env python3
"""Checks every `#include "..."` of src/, tools/, tests/ and bench/ against the
layer table (docs/layers.txt), every type src/ declares without defining it
(a forward declaration reaches a layer as an include does), the C libraries'
headers a file includes but uses nothing of, the lines the table reserves
to some folders, and the system errors' texts rendered outside the folders
the table names.

    check_layers.py [--root DIR] [--table FILE]   check a tree; status 1 on any violation
    check_layers.py --self-test                   check the checker on small generated trees, and the
                                                  table's reserved-line rules on lines of their own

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
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>")
# A declaration of a type without its body, as the code reads once comments and
# literals are blanked and white space is joined: `class X`, `enum class X : int`.
FORWARD_DECLARATION = re.compile(
    r"^(?:template\s*<[^;{}]*>\s*)?(class|struct|union|enum\s+class|enum\s+struct|enum)\s+(\w+)\s*(?::\s*[\w:\s]+)?$"
)
NAMESPACE_OPENING = re.compile(r"^(?:inline\s+)?namespace(?:\s+([\w:]+))?$")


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


class Rule:
    """One line of [restricted] (an expression and the folders that may hold a
    matching line) or of [libraries] (a header prefix and the expression one of
    the including file's lines must match). `pending` lists the files that are
    let off for now, each until it no longer needs to be."""

    def __init__(self, expression, shown, folders, line, header=None):
        self.expression = expression
        self.shown = shown
        self.folders = folders
        self.line = line
        self.header = header
        self.pending = []

    def brief(self):
        """The expression as a message shows it: a long one by its line."""
        if len(self.shown) <= 72:
            return f"/{self.shown}/"
        return f"/{self.shown[:40]}.../ (table line {self.line})"


def compile_expression(expression, number):
    try:
        return re.compile(expression)
    except re.error as error:
        raise TableError(f"line {number}: {error}")


class Table:
    def __init__(self, text):
        self.layers = []  # Entry, in the table's order
        self.outside = []
        self.restricted = []  # Rule
        self.libraries = []  # Rule with a header
        self.renders = []  # Rule of a system error's text: its header is the folder that declares the calls
        self.layer_order = []  # layer names, bottom first
        section = None
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                if section not in ("layers", "outside", "restricted", "libraries", "renders"):
                    raise TableError(f"line {number}: unknown section [{section}]")
                continue
            if line.startswith("pending:"):
                rules = {"restricted": self.restricted, "libraries": self.libraries, "renders": self.renders}.get(section)
                if not rules or not raw[:1].isspace():
                    raise TableError(
                        f"line {number}: a pending line is indented below a [restricted], [libraries] or [renders] line"
                    )
                rules[-1].pending.extend(line[len("pending:"):].split())
                continue
            if section == "restricted":
                expression, _, folders = line.rpartition(": ")
                if not expression:
                    raise TableError(f"line {number}: a restricted line needs 'EXPRESSION: folder ...'")
                compiled = compile_expression(expression, number)
                self.restricted.append(Rule(compiled, expression, folders.split(), number))
                continue
            if section == "libraries":
                header, _, expression = line.partition(": ")
                if not header or not expression:
                    raise TableError(f"line {number}: a libraries line needs 'HEADER-PREFIX: EXPRESSION'")
                compiled = compile_expression(expression, number)
                self.libraries.append(Rule(compiled, expression, [], number, header=header))
                continue
            if section == "renders":
                shape = re.match(r"^SysError::text\s+\(([\w/]+)\):\s*(.*)$", line)
                if not shape:
                    raise TableError(f"line {number}: a renders line needs 'SysError::text (FOLDER): folder ...'")
                self.renders.append(Rule(None, "SysError::text()", shape.group(2).split(), number, header=shape.group(1)))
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


def blank_code(text):
    """The text with comments, string and character literals and preprocessor
    lines replaced by spaces, line breaks kept: what is left is code, and a
    line number in it is the file's."""
    out = []
    i, size = 0, len(text)
    line_start = True
    while i < size:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < size and text[i] != "\n":
                if text[i] == "\\" and i + 1 < size and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = size if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = size if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == '"' and re.search(r"(?:^|[^\w])(?:u8|u|U|L)?R$", text[max(0, i - 3) : i]):
            opening = re.match(r'"([^()\\\s]{0,16})\(', text[i:])
            closing = ")" + (opening.group(1) if opening else "") + '"'
            end = text.find(closing, i + 1)
            end = size if end < 0 else end + len(closing)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == '"' or (c == "'" and not re.search(r"(?:^|[^\w])\d\w*$", text[max(0, i - 24) : i])):
            # A literal (a quote after a number's digits separates them: 4'096).
            end = i + 1
            while end < size and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, size)
            out.append(" " * (end - i))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def forward_declarations(code):
    """(line, namespace parts, name) of every type declared without its body
    directly in a namespace (not in a class or a function) of blanked code."""
    found = []
    scopes = []  # per open brace: the namespace parts it opens, or None
    statement, statement_line = [], None
    line = 1
    for c in code:
        if c == "\n":
            line += 1
        if c in "{};":
            text = " ".join("".join(statement).split())
            if c == "{":
                opening = NAMESPACE_OPENING.match(text)
                if opening:
                    scopes.append(opening.group(1).split("::") if opening.group(1) else ["(unnamed)"])
                elif text == "extern":  # extern "C", its text blanked
                    scopes.append([])
                else:
                    scopes.append(None)
            elif c == "}":
                if scopes:
                    scopes.pop()
            else:
                declaration = FORWARD_DECLARATION.match(text)
                if declaration and all(scope is not None for scope in scopes):
                    found.append((statement_line, [part for scope in scopes for part in scope], declaration.group(2)))
            statement, statement_line = [], None
            continue
        if statement_line is None and not c.isspace():
            statement_line = line
        statement.append(c)
    return found


def check_declaration(table, source, parts, name):
    """The reason a file of src/ may not declare quarnel::<parts>::<name>, or
    None (a namespace outside quarnel:: is a C library's or the file's own)."""
    if not parts or parts[0] != "quarnel" or "(unnamed)" in parts:
        return None
    unit, _ = table.src_unit("/".join(parts[1:] + ["x"]))
    if unit is None:
        return f"namespace {'::'.join(parts)} is no folder of the layer table"
    return check_include(table, source, f"src/{unit}/x.h")


# A system error's text ("open /x: No such file or directory (os error 2)")
# rendered where the table does not allow it: the value of a call that
# returns SysResult<T> (or an alias of it) or a SysError, read as
# `x.error().text()`, and a SysError read as `e.text()`. The calls are learnt
# from the declaring folder's headers; a value is followed by its name within
# a file, as far as a line-wise reading can: `auto x = platform::f(...)`, a
# method called on a value or member of a platform type, a name declared as
# SysError.
SYS_RESULT_ALIAS = r"using\s+(\w+)\s*=\s*(?:\w+::)*(?:{})\s*<"
SYS_ERROR_ALIAS = r"using\s+(\w+)\s*=\s*(?:\w+::)*(?:{})\s*;"
SYS_CALL_DECLARATION = r"\b(?:(?:\w+::)*(?:{})\s*<[^;{{}}]*?>|(?:\w+::)*(?:{}))\s+(?:\w+::)*(\w+)\s*\("
SYS_ERROR_NAME = r"\b(?:\w+::)*(?:{})\s*(?:const\s*)?[&*]*\s*(?:const\s+)?(\w+)\s*[,)=;{{]"
BOUND_VALUE = re.compile(r"\bauto\s*[&*]*\s*(\w+)\s*=\s*(.*)")
SYS_TEXT_OF_SYS_ERROR = re.compile(r"\bsys\(\)\s*->\s*text\s*\(\s*\)")


def sys_calls(root, folder):
    """The names of the functions and methods the headers of src/<folder>
    declare as returning a SysResult or a SysError (or an alias of either),
    and the expression of a name declared as a SysError (or an alias)."""
    texts = []
    top = os.path.join(root, "src", folder)
    for here, subfolders, files in os.walk(top):
        subfolders.sort()
        for name in sorted(files):
            if name.endswith((".h", ".hpp")):
                with open(os.path.join(here, name), encoding="utf-8", errors="replace") as header:
                    texts.append(" ".join(blank_code(header.read()).split()))
    whole = "\n".join(texts)

    def closure(expression, names):
        while True:
            found = set(re.findall(expression.format("|".join(sorted(names))), whole)) - names
            if not found:
                return names
            names |= found

    results = "|".join(sorted(closure(SYS_RESULT_ALIAS, {"SysResult"})))
    errors = "|".join(sorted(closure(SYS_ERROR_ALIAS, {"SysError"})))
    calls = set(re.findall(SYS_CALL_DECLARATION.format(results, errors), whole))
    return calls, re.compile(SYS_ERROR_NAME.format(errors))


def sys_text_lines(code_lines, header_code, calls, error_name, namespace):
    """The line numbers of the renders of a system error's text in a file's
    blanked code lines; `header_code` is its own header's, whose members
    count as the file's."""
    calling = re.compile(r"(?:\b" + namespace + r"::(?:\w+::)*|\b(\w+)\s*(?:->|\.)\s*)(\w+)\s*\(")
    typed = re.compile(r"\b" + namespace + r"::\w+(?:<[^;]*>)?\s+(\w+)\s*[;={(]")
    objects = set(typed.findall(header_code))
    results, errors = set(), set(error_name.findall(header_code))
    found = []
    for number, line in enumerate(code_lines, 1):
        objects |= set(typed.findall(line))
        errors |= set(error_name.findall(line))
        bound = BOUND_VALUE.search(line)
        if bound:
            name, value = bound.groups()
            of_sys_call = False
            for call in calling.finditer(value):
                receiver, method = call.groups()
                qualified = call.group(0).startswith(namespace + "::")
                if qualified:
                    objects.add(name)
                if (qualified and method in calls) or (receiver in objects and method in calls):
                    of_sys_call = True
            if of_sys_call:
                results.add(name)
            else:
                results.discard(name)
        rendered = SYS_TEXT_OF_SYS_ERROR.search(line)
        for name in results:
            if re.search(r"\b" + name + r"\s*(?:\.|->)\s*error\s*\(\s*\)\s*\.\s*text\s*\(\s*\)", line):
                rendered = True
        for name in errors:
            if re.search(r"(?<![\w.>])" + name + r"\s*(?:\.|->)\s*text\s*\(\s*\)", line):
                rendered = True
        if rendered:
            found.append(number)
    return found


def pending_place(rule, place):
    return next((p for p in rule.pending if is_within(place, p)), None)


def check_tree(root, table_path):
    """Every violation of the tree as 'path:line: text', in file order."""
    with open(table_path, encoding="utf-8") as table_file:
        table = Table(table_file.read())
    violations = []
    unlisted = set()
    used_pending = set()  # (rule line, pending entry) that let off a line
    render_calls = {rule.line: sys_calls(root, rule.header) for rule in table.renders}
    for source in source_files(root):
        if source.startswith("src/") and table.src_unit(source[4:])[0] is None:
            folder = os.path.dirname(source)
            if folder not in unlisted:
                unlisted.add(folder)
                violations.append(f"{source}:1: {folder} is not in the layer table")
            continue
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            whole = text.read()
        lines = whole.splitlines()
        code = blank_code(whole).splitlines()
        place = source[4:] if source.startswith("src/") else source
        for number, line in enumerate(lines, 1):
            for rule in table.restricted:
                if not rule.expression.search(line) or any(is_within(place, f) for f in rule.folders):
                    continue
                pending = pending_place(rule, place)
                if pending:
                    used_pending.add((rule.line, pending))
                    continue
                violations.append(f"{source}:{number}: only {' '.join(rule.folders)} may hold a line like {rule.brief()}")
            header = SYSTEM_INCLUDE.match(line)
            if header:
                for rule in table.libraries:
                    if not header.group(1).startswith(rule.header):
                        continue
                    if any(rule.expression.search(code_line) for code_line in code):
                        continue
                    pending = pending_place(rule, place)
                    if pending:
                        used_pending.add((rule.line, pending))
                        continue
                    violations.append(
                        f"{source}:{number}: includes <{header.group(1)}> but uses nothing of it (nothing like {rule.brief()})"
                    )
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
        for rule in table.renders:
            if any(is_within(place, f) for f in rule.folders):
                continue
            own_header = os.path.splitext(os.path.join(root, source))[0] + ".h"
            header_code = ""
            if source.endswith(".cpp") and os.path.isfile(own_header):
                with open(own_header, encoding="utf-8", errors="replace") as header:
                    header_code = blank_code(header.read())
            namespace = rule.header.split("/")[0]
            numbers = sys_text_lines(code, header_code, *render_calls[rule.line], namespace)
            if not numbers:
                continue
            pending = pending_place(rule, place)
            if pending:
                used_pending.add((rule.line, pending))
                continue
            for number in numbers:
                violations.append(f"{source}:{number}: renders a system error's text, which only {' '.join(rule.folders)} may")
        if source.startswith("src/"):
            for number, parts, name in forward_declarations("\n".join(code)):
                reason = check_declaration(table, source, parts, name)
                if reason:
                    violations.append(f"{source}:{number}: declares {'::'.join(parts + [name])}: {reason}")
    # A file let off a rule that no longer needs it comes off the list.
    shown_table = os.path.relpath(table_path, root).replace(os.sep, "/")
    for rule in table.restricted + table.libraries + table.renders:
        if rule in table.renders:
            what = "render of a system error's text"
        else:
            what = f"<{rule.header}...> unused" if rule.header else f"a line like {rule.brief()}"
        for pending in rule.pending:
            if (rule.line, pending) not in used_pending:
                violations.append(f"{shown_table}:{rule.line}: {pending} is pending but holds no {what} any more: take it off")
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
(?<![\\w.>])::close\\s*\\(: low
    pending: mid/a/sys.cpp
[libraries]
plist/plist.h: \\bplist_\\w+
    pending: mid/b/old.cpp
[renders]
SysError::text (low): low tests
    pending: mid/b/old_render.cpp
"""

SELF_TEST_TREE = {
    "src/low/l.h": "#pragma once\n",
    "src/low/handle.cpp": "void drop(int fd) { ::close(fd); }\n",
    "src/low/values.cpp": "#include <plist/plist.h>\nvoid drop(plist_t node) { plist_free(node); }\n",
    "src/mid/a/a.h": '#include "low/l.h"\n',
    "src/mid/a/sys.cpp": "void drop(int fd) { ::close(fd); }\n",
    "src/mid/b/b.h": '#include "mid/a/a.h"\n#include "low/l.h"\n',
    "src/mid/b/old.cpp": "#include <plist/plist.h>\n",
    "src/mid/b/calls.cpp": "void stop(Socket& socket) { socket.close(); Socket::close(socket); close(); }\n",
    # Declaring a lower layer's type, its own, a C library's, or a member
    # type, is fine.
    "src/mid/b/declares.h": (
        "struct sqlite3;\n"
        "namespace quarnel::low {\nclass Lower;\n}\n"
        "namespace quarnel::mid::b {\nenum class Own : int;\nclass Holder {\n    struct Impl;\n};\n}\n"
        "namespace quarnel::high::detail {\nnamespace {\nstruct Local;\n}\n}\n"
    ),
    "src/high/h.cpp": '#include "mid/b/b.h"\n#include <gtk/gtk.h>\n#include "mid/b/generated.h"\n',
    "tests/support/s.h": '#include "high/h.h"\n',
    "tests/high/t.cpp": '#include "s.h"\n#include "local.h"\n#include "high/h.h"\n',
    "tests/high/local.h": "",
    "tests/high/sub/u.cpp": '#include "../local.h"\n',
    "tests/high/declares.cpp": "namespace quarnel::high {\nclass H;\n}\n",
    "src/high/h.h": "",
    # The calls whose values carry a system error, and the values' renders
    # that are fine: another call's failure, a text in a comment or a string,
    # a name bound again to another call, an edge's call below.
    "src/low/sys.h": (
        "namespace quarnel::low {\ntemplate<typename T> using LowResult = SysResult<T>;\nusing LowError = SysError;\n"
        "LowResult<int> open_thing(int flags);\nclass File {\npublic:\n    static LowResult<File> create();\n"
        "    LowResult<void> write(int byte);\n    Result<void> check();\n};\n}\n"
    ),
    "src/low/sys.cpp": "std::string f(const LowError& error) { return error.text(); }\n",
    "src/mid/a/renders.cpp": (
        "void show() {\n    auto other = mid::call();\n    log(other.error().text());\n"
        "    // opened.error().text() is told at the edge\n    auto opened = low::open_thing(1);\n"
        '    log("opened.error().text()");\n    auto file = low::File::create();\n    auto checked = file->check();\n'
        "    log(checked.error().text());\n    opened = low::open_thing(2);\n    auto again = mid::call();\n"
        "    auto made = low::open_thing(3);\n    auto made = mid::call();\n    log(made.error().text());\n}\n"
    ),
    "src/mid/b/old_render.cpp": "void f() {\n    auto file = low::File::create();\n    log(file.error().text());\n}\n",
    "tests/high/renders.cpp": "void f() {\n    auto file = low::File::create();\n    log(file.error().text());\n}\n",
}

# What a declaration must be found past: comments, texts, characters and
# digit separators that hold braces or declarations of their own.
LITERALS = (
    "// namespace quarnel::high { class InComment; }\n"
    "/* { */\n"
    "#define OPEN {\n"
    "namespace quarnel::low {\n"
    "constexpr char brace = '{';\n"
    "constexpr long size = 4'096;\n"
    'inline const char* text = "namespace quarnel::high { class InText; } {";\n'
    'inline const char* raw = R"x(} namespace quarnel::high { class InRaw; } ")x";\n'
    "}\n"
    "namespace quarnel {\nnamespace high {\ntemplate<typename T>\nclass Found;\n}\n}\n"
)

SELF_TEST_CASES = [
    # (name, files added or replaced, words the one violation must hold)
    ("UpwardInclude", {"src/low/up.cpp": '#include "high/h.h"\n'}, "low reaches up to high"),
    ("SidewaysInclude", {"src/mid/a/side.cpp": '#include "mid/b/b.h"\n'}, "mid/a reaches sideways to mid/b"),
    ("GtkOutsideItsFolders", {"src/mid/a/ui.cpp": "#include <gtk/gtk.h>\n"}, "only high tests/high may hold"),
    ("FolderNotInTable", {"src/extra/e.cpp": ""}, "src/extra is not in the layer table"),
    ("SrcIncludesTests", {"src/low/t.cpp": '#include "s.h"\n'}, "src/ may not include tests/"),
    ("OtherTestFolder", {"tests/other/o.cpp": '#include "../high/local.h"\n'}, "may not include tests/high"),
    ("MissingHeader", {"src/low/m.cpp": '#include "nowhere.h"\n'}, 'cannot find "nowhere.h"'),
    (
        "ForwardDeclarationUp",
        {"src/low/f.h": "namespace quarnel::high {\nclass H;\n}\n"},
        "f.h:2: declares quarnel::high::H: low reaches up to high",
    ),
    (
        "ForwardDeclarationSideways",
        {"src/mid/a/f.h": "namespace quarnel::mid::b {\nstruct B;\n}\n"},
        "declares quarnel::mid::b::B: mid/a reaches sideways to mid/b",
    ),
    (
        "ForwardDeclarationUnknownNamespace",
        {"src/low/f.h": "namespace quarnel::nowhere {\nunion N;\n}\n"},
        "namespace quarnel::nowhere is no folder of the layer table",
    ),
    ("DeclarationPastLiterals", {"src/low/f.h": LITERALS}, "f.h:12: declares quarnel::high::Found: low reaches up"),
    ("SystemCallOutside", {"src/mid/b/c.cpp": "void f(int fd) { ::close(fd); }\n"}, "only low may hold"),
    ("UnusedLibraryHeader", {"src/mid/a/u.cpp": "#include <plist/plist.h>\n"}, "u.cpp:1: includes <plist/plist.h> but uses nothing of it"),
    (
        "LibraryNamedOnlyInText",
        {"src/mid/a/u.cpp": '#include <plist/plist.h>\n// plist_free(node) is done elsewhere\nconst char* t = "plist_new";\n'},
        "includes <plist/plist.h> but uses nothing of it",
    ),
    ("PendingCallConverted", {"src/mid/a/sys.cpp": ""}, "layers.txt:11: mid/a/sys.cpp is pending but holds no a line like"),
    (
        "SysTextOfACallsValue",
        {"src/mid/a/r.cpp": "void f() {\n    auto opened = low::open_thing(1);\n    log(opened.error().text());\n}\n"},
        "src/mid/a/r.cpp:3: renders a system error's text, which only low tests may",
    ),
    (
        "SysTextOfAMethodsValue",
        {"src/high/r.cpp": "void f() {\n    auto file = low::File::create();\n    if (auto wrote = file->write(1); !wrote)\n        log(wrote.error().text());\n}\n"},
        "src/high/r.cpp:4: renders a system error's",
    ),
    (
        "SysTextOfAMembersValue",
        {
            "src/high/r.h": "class R {\n    low::File m_file;\n};\n",
            "src/high/r.cpp": "void R::f() {\n    auto wrote = m_file.write(1);\n    log(wrote.error().text());\n}\n",
        },
        "src/high/r.cpp:3: renders a system error's",
    ),
    (
        "SysTextOfAnErrorAlias",
        {"src/mid/b/r.cpp": "std::string told(const low::LowError& error)\n{\n    return error.text();\n}\n"},
        "src/mid/b/r.cpp:3: renders a system error's",
    ),
    ("SysTextKeptByAFailure", {"src/mid/b/r.cpp": "    log(failed.error().sys()->text());\n"}, "r.cpp:1: renders a system error's"),
    ("PendingRenderConverted", {"src/mid/b/old_render.cpp": ""}, "mid/b/old_render.cpp is pending but holds no render"),
    (
        "PendingHeaderNowUsed",
        {"src/mid/b/old.cpp": "#include <plist/plist.h>\nvoid f(plist_t p) { plist_free(p); }\n"},
        "mid/b/old.cpp is pending but holds no <plist/plist.h...> unused",
    ),
]

SELF_TEST_TABLE_CASES = [
    ("SiblingNamedLater", "[layers]\nx/a: x/b\nx/b\n", "x/b must come before x/a"),
    ("LayerSplit", "[layers]\nx/a\ny\nx/b\n", "layer x must stand together"),
    ("SiblingOfOtherLayer", "[layers]\nx\ny/a: x\n", "x is not of layer y"),
    ("PendingWithoutRule", "[libraries]\n    pending: x.cpp\n", "a pending line is indented below"),
    ("RenderWithoutFolder", "[renders]\nSysError::text: core\n", "needs 'SysError::text (FOLDER): folder ...'"),
    ("PendingNotIndented", "[restricted]\nx\\(: a\npending: x.cpp\n", "a pending line is indented below"),
    ("LibraryWithoutExpression", "[libraries]\nplist/plist.h\n", "needs 'HEADER-PREFIX: EXPRESSION'"),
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


# Lines of the program's own table (docs/layers.txt) that its [restricted]
# rules must refuse (True) or let pass (False) in a place: each case the
# table's expression was written for, and the near misses it must not take.
TABLE_LINE_CASES = [
    # Context by wrapping, not by re-making a failure from another's text.
    ("device/d.cpp", '    if (!opened) return fail("AFC open failed: " + opened.error().text());', True),
    ("backup/b.cpp", '        return fail(fmt::format("Manifest: {}", read.error().text()));', True),
    ("readers/r.cpp", '    return fail_as(ErrorCode::StoreUnreadable, "Sorgu: " + row.error().text(), "sms");', True),
    ("readers/r.cpp", '    return backup::format::fail_store_read("Sorgu: " + row.error().text(), "sms");', True),
    ("platform/p.cpp", '    return fail(fmt::format("{}: {}", what, made.error().text()));', False),
    ("core/c.cpp", '    return fail(inner.error().text());', False),
    ("device/d.cpp", '    if (!opened) return std::unexpected(std::move(opened.error()).prefixed("AFC: "));', False),
    ("device/d.cpp", '    log::warn(log_target, "AFC open failed: {}", opened.error().text());', False),
    ("device/d.cpp", '    // fail(opened.error().text()) would drop the code', False),
    # The process locale: <cctype>'s classes and case, the C number readers.
    ("app/a.cpp", "    c = std::tolower(c);", True),
    ("app/a.cpp", "    return ::toupper(c);", True),
    ("readers/r.cpp", "if (!std::isupper(static_cast<unsigned char>(c)))", True),
    ("housekeeping/h.cpp", "    return std::isalnum(c) || c == '-';", True),
    ("device/d.cpp", "    while (isspace(*p)) ++p;", True),
    ("shell/s.cpp", "    if (std::iswalpha(c)) return;", True),
    ("backup/b.cpp", "    return std::strtod(text, nullptr);", True),
    ("backup/b.cpp", "    long v = strtol(text, &end, 10);", True),
    ("analysis/x.cpp", "    double d = std::stod(text);", True),
    ("analysis/x.cpp", "    int n = std::atoi(text);", True),
    ("platform/p.cpp", '    if (std::sscanf(line, "%o", &mask) == 1)', True),
    ("core/ascii.cpp", "    return std::tolower(c);", False),
    ("tests/x/t.cpp", '    EXPECT_EQ(std::strtod("12.5", nullptr), 12);', False),
    ("tools/t/main.cpp", "    port = std::strtol(argv[1], &end, 10);", False),
    ("app/a.cpp", "    auto ext = core::ascii_lower(extension);", False),
    ("app/a.cpp", "    if (core::is_ascii_alnum(c) || core::is_ascii_digit(c)) return;", False),
    ("app/a.cpp", "    auto lower = text.tolower(); auto n = parser->stoi(text);", False),
    ("app/a.cpp", "    // std::strtod(text) would read the locale's decimal point", False),
    ("app/a.cpp", "    return std::from_chars(text, end, value);", False),
    # UTF-8 by core's rule.
    ("readers/r.cpp", "    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)", True),
    ("backup/b.cpp", "    bool whole = (static_cast<unsigned char>(id[2]) & 0xc0) != 0x80;", True),
    ("core/utf8.h", "    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;", False),
    ("readers/r.cpp", "    while (cut > 0 && core::is_utf8_continuation(text[cut]))", False),
    # One random source.
    ("shell/desktop/d.cpp", "        ssize_t n = ::getrandom(random + got, sizeof random - got, 0);", True),
    ("platform/media_server.cpp", "    ssize_t n = getrandom(bytes, sizeof bytes, 0);", True),
    ("platform/random_bytes.cpp", "        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);", False),
    ("shell/desktop/d.cpp", "    (void)platform::fill_random(random);", False),
]


def table_line_failures(table_path):
    """The cases of TABLE_LINE_CASES that the table at `table_path` decides
    otherwise."""
    with open(table_path, encoding="utf-8") as table_file:
        table = Table(table_file.read())
    failures = []
    for place, line, refused in TABLE_LINE_CASES:
        refusing = [
            rule.line
            for rule in table.restricted
            if rule.expression.search(line) and not any(is_within(place, f) for f in rule.folders)
        ]
        if bool(refusing) != refused:
            verdict = f"refused by table line {refusing[0]}" if refusing else "let pass"
            failures.append(f"{place}: '{line.strip()}' was {verdict}")
    return failures


def self_test(table_path):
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
    failures.extend(table_line_failures(table_path))
    for failure in failures:
        print(failure)
    total = 1 + len(SELF_TEST_CASES) + len(SELF_TEST_TABLE_CASES) + len(TABLE_LINE_CASES)
    print(f"{total - len(failures)} of {total} self-test cases passed")
    return 1 if failures else 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("--table", default=None)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    table = args.table or os.path.join(args.root, "docs", "layers.txt")
    if args.self_test:
        return self_test(table)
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
    print(f"every include, declaration and reserved line follows {os.path.relpath(table, args.root)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
