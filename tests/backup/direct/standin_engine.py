#!/usr/bin/python3
"""A stand-in for Debian's idevicebackup2, for the direct-backup tests.

The real engine runs against the simulated device in real_engine_test.cpp
(full and incremental backups, cancel, the device's ErrorCode 105, an
unfinished snapshot, a refused protocol exchange, an unplug, the disk
watchdog, an adopted engine). This stand-in stays for what the real engine
cannot be made to do there: record its own command line and LD_PRELOAD
("success"); fail to reach lockdown or find no device after the product's own
pairing check succeeded ("lockdown", "no_device"); exit without a line
("silent"); print an error line in the middle of a run ("slow", "orphan":
the real engine prints "Could not read Status.plist!" only in its final
check, which is no error); print its last line after it has exited, through
a pipe a child still holds ("late_output"); print one runaway line
("long_line"); and ignore SIGTERM ("stubborn"; the real one prints
"Exiting..." and "Backup Aborted." and ends, as "slow" does). Its
"no_space", "protocol" and "incomplete" cases run with the real engine too.

Installed by a test as "idevicebackup2" in a folder of its own, next to a
"scenario.json" that says what to do:

    {"scenario": NAME, "step": SECONDS, "files": N, "file_bytes": N}

It accepts the engine's command line ([-u UDID] [-n] backup DIR), writes the
lines the real engine writes (progress bars separated by carriage returns,
"ErrorCode 105: ..." and the rest) and, where the scenario says so, a device
backup folder DIR/UDID with Info.plist, Manifest.plist, Manifest.db,
Status.plist and files in the hashed store. It records its command line, pid and LD_PRELOAD in
"invocation.json" beside itself, and "signals.log" gets a line per SIGTERM.

Scenarios: success, incomplete (the engine's own "Backup Failed (Error Code
0)." verdict, status 0), lockdown, no_device, no_space, protocol, silent,
late_output (exits at once; a child of its own writes the lockdown error to
the inherited pipe half a second later), long_line (one error line of
"line_bytes" bytes), slow (stays until signalled; on SIGTERM prints
"Exiting..." and "Backup Aborted." as the real engine does), stubborn (also
ignores SIGTERM), orphan (like slow, but finishes the backup once "finish"
appears beside it).
"""

import json
import os
import plistlib
import signal
import sqlite3
import sys
import time

HERE = os.path.dirname(os.path.abspath(sys.argv[0]))


def out(text, end="\n", stream=None):
    stream = stream or sys.stdout
    stream.write(text + end)
    stream.flush()


def parse_args(argv):
    udid, network, target = None, False, None
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("-u", "--udid"):
            udid = argv[i + 1]
            i += 2
            continue
        if a in ("-n", "--network"):
            network = True
        elif a == "backup":
            rest = [x for x in argv[i + 1:] if x != "--full"]
            target = rest[-1] if rest else None
            break
        i += 1
    return udid, network, target


def write_plist(path, value):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_XML)
    os.replace(tmp, path)


def start_backup_folder(folder, udid):
    os.makedirs(folder, exist_ok=True)
    write_plist(os.path.join(folder, "Info.plist"),
                {"Unique Identifier": udid or "", "Device Name": "Stand-in"})
    write_plist(os.path.join(folder, "Status.plist"),
                {"SnapshotState": "new", "IsFullBackup": True})
    write_plist(os.path.join(folder, "Manifest.plist"),
                {"IsEncrypted": False, "Version": "10.0", "Lockdown": {"UniqueDeviceID": udid or ""}})
    db = sqlite3.connect(os.path.join(folder, "Manifest.db"))
    db.execute("CREATE TABLE IF NOT EXISTS Files (fileID TEXT PRIMARY KEY, domain TEXT,"
               " relativePath TEXT, flags INTEGER, file BLOB)")
    db.commit()
    db.close()


def store_file(folder, index, size):
    name = "%040x" % (0xab00000000 + index)
    sub = os.path.join(folder, name[:2])
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, name), "wb") as f:
        f.write(b"\0" * size)


def bar(percent):
    filled = int(percent / 2)
    return "[" + "=" * filled + " " * (50 - filled) + "] %3.0f%%" % percent


def handshake(target, udid):
    out('Backup directory is "%s"' % target)
    out('Started "com.apple.mobilebackup2" service on port 49230.')
    out("Negotiated Protocol Version 2.1")
    out("Starting backup...")
    out("Backup will be unencrypted.")
    out("Requesting backup from device...")
    out("Full backup mode.")


def transfer(folder, scenario, step):
    files = int(scenario.get("files", 8))
    size = int(scenario.get("file_bytes", 1 << 20))
    out("Receiving files")
    for i in range(files):
        store_file(folder, i, size)
        percent = 100.0 * (i + 1) / (files + 1)
        done = (i + 1) * size / 1e6
        # The per-file bar, then the overall figure, as the real engine draws them.
        out("\r" + bar(percent) + " (%.1f MB/%.1f MB)     " % (done, files * size / 1e6), end="")
        out("\r" + bar(percent) + " Finished")
        time.sleep(step)


def finish(folder, state):
    write_plist(os.path.join(folder, "Status.plist"), {"SnapshotState": state, "IsFullBackup": True})


def handle_term(ignore_term):
    # The handler may run while the main flow is inside sys.stdout's write or
    # flush (Python runs handlers between its own steps, the buffered writer's
    # among them): touching sys.stdout there raises "reentrant call". So it
    # writes through unbuffered descriptors alone and leaves with os._exit;
    # every line of the main flow is flushed as it is written.
    def on_term(signum, frame):
        log = os.open(os.path.join(HERE, "signals.log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        try:
            os.write(log, b"SIGTERM\n")
        finally:
            os.close(log)
        if not ignore_term:
            os.write(sys.stdout.fileno(), b"Exiting...\nBackup Aborted.\n")
            os._exit(143)

    signal.signal(signal.SIGTERM, on_term)


def wait_for(finish_file=None):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if finish_file and os.path.exists(finish_file):
            return True
        time.sleep(0.02)
    return False


def main():
    with open(os.path.join(HERE, "scenario.json")) as f:
        scenario = json.load(f)
    udid, network, target = parse_args(sys.argv[1:])
    with open(os.path.join(HERE, "invocation.json.tmp"), "w") as f:
        json.dump({"argv": sys.argv[1:], "pid": os.getpid(),
                   "ld_preload": os.environ.get("LD_PRELOAD")}, f)
    os.replace(os.path.join(HERE, "invocation.json.tmp"), os.path.join(HERE, "invocation.json"))

    name = scenario["scenario"]
    step = float(scenario.get("step", 0.05))
    folder = os.path.join(target, udid) if udid else target

    if name == "silent":
        return 1
    if name == "late_output":
        if os.fork() == 0:
            time.sleep(0.5)
            out("ERROR: Could not connect to lockdownd, error code -3")
            os._exit(0)
        return 255
    if name == "long_line":
        out("ERROR: " + "x" * int(scenario.get("line_bytes", 1 << 20)))
        return 1
    if name == "lockdown":
        out("ERROR: Could not connect to lockdownd, error code -3")
        return 255
    if name == "no_device":
        out("No device found with udid %s." % udid)
        return 255
    if name == "protocol":
        out('Backup directory is "%s"' % target)
        out('Started "com.apple.mobilebackup2" service on port 49230.')
        out("Could not perform backup protocol version exchange, error code -1")
        return 255

    time.sleep(step * 4)
    handshake(target, udid)
    if name == "no_space":
        time.sleep(step)
        out("ErrorCode 105: Insufficient free disk space on drive to upload files."
            " (MBErrorDomain/105)")
        out("Backup Aborted.", stream=sys.stderr)
        return 1

    start_backup_folder(folder, udid)
    if name in ("slow", "stubborn", "orphan"):
        handle_term(name == "stubborn")
        store_file(folder, 0, int(scenario.get("file_bytes", 1 << 20)))
        # A line the engine prints when the device asks it to remove what is
        # already gone: an error line, but no reason to stop.
        out("Could not remove '%s': Directory not empty (39)" % os.path.join(folder, "Snapshot"))
        finished = wait_for(os.path.join(HERE, "finish") if name == "orphan" else None)
        if not finished:
            return 1
        transfer(folder, scenario, step)
        finish(folder, "finished")
        out("Backup Successful.")
        return 0

    transfer(folder, scenario, step)
    finish(folder, "finished" if name == "success" else "uploading")
    out("Received %d files from device." % int(scenario.get("files", 8)))
    out("Backup Successful." if name == "success" else "Backup Failed (Error Code 0).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
