"""Runs a test program in a desktop session of its own: TMPDIR in a folder of
its own, an Xvfb display of its own, and (through the command, which is
with_keyring.sh) a private session bus. Afterwards it waits for every process
the command left behind, ends the display and removes the folder.

Usage: desktop_session.py DISPLAY_FROM -- COMMAND...

The display is the first of DISPLAY_FROM, DISPLAY_FROM + 1, ... that Xvfb can
take; Xvfb itself refuses a display another server holds, so entries that
start at the same moment never share one. Xvfb is started here rather than
through xvfb-run, whose shell, getopt, mktemp, xauth and mcookie processes
cost about as much CPU as the server itself; the server listens on its local
socket only and has no GLX, which nothing here draws with and whose software
renderer is half of the server's start-up.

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
import socket
import subprocess
import sys
import tempfile

PR_SET_CHILD_SUBREAPER = 36
LEFT_BEHIND_WAIT_SECONDS = 30
DISPLAY_TRIES = 20
XVFB_ARGUMENTS = ["-screen", "0", "2000x1200x24", "-nolisten", "tcp", "-extension", "GLX"]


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


def accepts_connections(number):
    """True when the display's local socket takes a connection, as a client's would."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(f"/tmp/.X11-unix/X{number}")
            return True
        except OSError:
            return False


def start_display(first, log):
    """Starts Xvfb on the first display from `first` that it can take; the
    server and its number. Xvfb writes the number to -displayfd once it
    accepts connections, and ends at once when the display is taken."""
    for number in range(first, first + DISPLAY_TRIES):
        ready_read, ready_write = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(ready_write)] + XVFB_ARGUMENTS,
            pass_fds=(ready_write,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(ready_write)
        with os.fdopen(ready_read) as ready:
            announced = ready.readline().strip()
        if announced and accepts_connections(announced):
            return server, announced
        if announced:
            # Announced but not reachable: say so in the log and go on to the next.
            log.write(f"desktop_session: display :{announced} announced itself but refused a connection\n")
            log.flush()
            server.kill()
        server.wait()
    sys.exit(f"desktop_session: Xvfb took none of the displays :{first} to :{first + DISPLAY_TRIES - 1}")


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit("usage: desktop_session.py DISPLAY_FROM -- COMMAND...")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"desktop_session: cannot become a subreaper: {os.strerror(ctypes.get_errno())}")
    folder = tempfile.mkdtemp(prefix="quarnel-private-tmp-")
    server = None
    try:
        with open(os.path.join(folder, "xvfb.log"), "w") as log:
            server, number = start_display(int(sys.argv[1]), log)
        env = dict(os.environ, TMPDIR=folder, DISPLAY=f":{number}")
        env.pop("XAUTHORITY", None)
        command = subprocess.Popen(sys.argv[3:], env=env)
        status = command.wait()
        if status != 0:
            # What the display went through, beside the test's own failure.
            state = "still running" if server.poll() is None else f"ended with {server.returncode}"
            sys.stderr.write(f"desktop_session: the command ended with {status}; Xvfb :{number} is {state}\n")
            with open(os.path.join(folder, "xvfb.log")) as log:
                sys.stderr.write(log.read())
        server.terminate()
        reap_all()
    except BaseException:
        if server and server.poll() is None:
            server.kill()
        with open(os.path.join(folder, "xvfb.log")) as log:
            sys.stderr.write(log.read())
        raise
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
