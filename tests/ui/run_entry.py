#!/usr/bin/python3
"""One browser test as a ctest entry: asks the browser-test host of the build
(host.mjs, started by ctest's fixture ui_host) to run the test ENTRY of FILE
with this process's environment and folder, prints what the test printed and
its outcome, and exits 0 only if it passed.

Usage: run_entry.py STATE_DIR FILE ENTRY [LIMIT]

With LIMIT, a test still running after LIMIT seconds fails with where it was
(which hook, or the test itself), and the host stops it.

A client in Python: it starts in a few hundredths of a second, where node
would take a fifth of a second of CPU for each of the many entries.
"""
import json
import os
import socket
import sys
import time


def main():
    state_dir, test_file, entry = sys.argv[1:4]
    limit = float(sys.argv[4]) if len(sys.argv) > 4 else None
    try:
        with open(os.path.join(state_dir, "endpoint"), encoding="utf-8") as fh:
            endpoint = fh.read().strip()
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(endpoint)
    except OSError as error:
        print("the browser-test host of %s is not running (%s): ctest starts it through the "
              "fixture ui_host, or run `node tests/ui/host.mjs start %s`" % (state_dir, error, state_dir),
              file=sys.stderr)
        return 1
    request = {"op": "run", "file": os.path.abspath(test_file), "entry": entry,
               "env": dict(os.environ), "cwd": os.getcwd()}
    connection.sendall((json.dumps(request) + "\n").encode("utf-8"))
    result = None
    where = "waiting for a worker"
    started = time.monotonic()
    lines = connection.makefile("r", encoding="utf-8")
    while True:
        if limit is not None:
            connection.settimeout(max(0.001, limit - (time.monotonic() - started)))
        try:
            line = lines.readline()
        except TimeoutError:
            # Closing the connection makes the host stop the test.
            print("✖ %s did not end within %g s; it was in %s" % (entry, limit, where))
            print("0 passed, 1 failed")
            return 1
        if not line:
            break
        message = json.loads(line)
        if message["type"] == "step":
            where = message["step"]
        elif message["type"] == "out":
            stream = sys.stdout if message["stream"] == "stdout" else sys.stderr
            stream.write(message["data"])
            stream.flush()
        elif message["type"] == "result":
            result = message
    if result is None:
        print("the browser-test host closed the connection without a result; see %s"
              % os.path.join(state_dir, "host.log"), file=sys.stderr)
        return 1
    seconds = ", ".join(["%.1f s" % (result.get("ms", 0) / 1000)]
                        + ["%s %.1f s" % (phase, ms / 1000) for phase, ms in result.get("phases", [])]
                        + (["%.1f CPU-s" % result["cpu"]] if "cpu" in result else []))
    if result["errors"]:
        print("✖ %s (%s)" % (result["name"], seconds))
        for error in result["errors"]:
            print("  " + error.replace("\n", "\n  "))
        print("0 passed, 1 failed")
        return 1
    if result.get("skipped"):
        print("﹣ %s (skipped)" % result["name"])
        print("0 passed, 0 failed, 1 skipped")
        return 0
    print("✔ %s (%s)" % (result["name"], seconds))
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
