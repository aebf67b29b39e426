#!/usr/bin/python3
"""Checks every C++ source of src, tools, tests and bench against .clang-format.

    check_format.py --root SOURCE_DIR --state FILE [--folders FOLDER...]

With --folders, only the sources below those folders of the tree (the
ctest entries check a few folders each, side by side).

clang-format reads only the files it has not passed before: FILE keeps the
digests of the sources it passed, each taken over the file's path and
contents, every .clang-format of the tree and the clang-format program
itself, so that a changed file, style or program is checked again. Without
this a run that changed nothing still formats every source for nothing.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

FOLDERS = ("src", "tools", "tests", "bench")


def sources(root, folders=FOLDERS):
    """The sources to check, and the style files that apply to them."""
    found, styles = [], [os.path.join(root, ".clang-format")]
    for folder in folders:
        for top, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            found += [os.path.relpath(os.path.join(top, name), root) for name in files
                      if name.endswith((".cpp", ".h"))]
            if ".clang-format" in files:
                styles.append(os.path.join(top, ".clang-format"))
    return sorted(found), styles


def setting_digest(program, styles):
    """What else decides clang-format's verdict: its own program and the style files."""
    h = hashlib.sha256()
    real = os.path.realpath(program)
    info = os.stat(real)
    h.update(("%s %d %d\0" % (real, info.st_size, info.st_mtime_ns)).encode())
    for path in styles:
        try:
            with open(path, "rb") as fh:
                h.update(path.encode() + b"\0" + fh.read() + b"\0")
        except FileNotFoundError:
            pass
    return h.digest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--state", required=True, help="the digests of the sources passed before")
    ap.add_argument("--folders", nargs="+", choices=FOLDERS, default=FOLDERS)
    opts = ap.parse_args()

    program = shutil.which("clang-format")
    if program is None:
        print("clang-format not found", file=sys.stderr)
        return 2
    paths, styles = sources(opts.root, opts.folders)
    setting = setting_digest(program, styles)
    try:
        with open(opts.state, encoding="ascii") as fh:
            passed = set(fh.read().split())
    except OSError:
        passed = set()

    digests, unchecked = {}, []
    for path in paths:
        with open(os.path.join(opts.root, path), "rb") as fh:
            digest = hashlib.sha256(setting + path.encode() + b"\0" + fh.read()).hexdigest()
        digests[path] = digest
        if digest not in passed:
            unchecked.append(path)

    if unchecked:
        run = subprocess.run([program, "--dry-run", "--Werror", "--"] + unchecked, cwd=opts.root)
        if run.returncode != 0:
            return 1
    # The sources as they are now, all passed: digests of older versions go.
    os.makedirs(os.path.dirname(os.path.abspath(opts.state)), exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(opts.state)), prefix=".format-")
    with os.fdopen(fd, "w", encoding="ascii") as fh:
        fh.write("\n".join(sorted(digests.values())) + "\n")
    os.replace(temp, opts.state)
    print("%d sources follow .clang-format (%d checked now)" % (len(digests), len(unchecked)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
