"""Runs a command with TMPDIR in a folder of its own, then waits for every
process the command left behind and removes the folder.

The web views' helper processes (WebKit's network and web processes) outlive
the window, and the test program, that started them by a moment, and in that
moment they still write their storage into the homes that the tests made and
removed. As the subreaper of the command's tree this process inherits them
when their parent ends, waits for them (they end once their parent has gone),
and only then removes what they wrote."""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile

PR_SET_CHILD_SUBREAPER = 36
LEFT_BEHIND_WAIT_SECONDS = 30


class LeftBehind(Exception):
    pass


def on_alarm(signum, frame):
    raise LeftBehind()


def children():
    """The processes whose parent this process is, from /proc."""
    own = os.getpid()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == own:
            found.append(int(name))
    return found


def reap_all():
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(LEFT_BEHIND_WAIT_SECONDS)
    try:
        while True:
            os.waitpid(-1, 0)
    except ChildProcessError:
        pass
    except LeftBehind:
        for pid in children():
            os.kill(pid, signal.SIGKILL)
        try:
            while True:
                os.waitpid(-1, 0)
        except ChildProcessError:
            pass
    finally:
        signal.alarm(0)


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"private_tmp: cannot become a subreaper: {os.strerror(ctypes.get_errno())}")
    folder = tempfile.mkdtemp(prefix="quarnel-private-tmp-")
    try:
        command = subprocess.Popen(sys.argv[1:], env=dict(os.environ, TMPDIR=folder))
        status = command.wait()
        reap_all()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
