"""scripts/bootstrap's choice of packages, its wait for apt's lock and its
answer where it cannot become root, run
from a copy of the script with a PATH that holds only what each case gives it
(a stand-in apt-get among them), so nothing is installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BOOTSTRAP = sys.argv.pop(1)
TOOLS = ["bash", "dirname", "dpkg-query", "grep", "id", "cat", "mktemp", "rm", "sleep"]

# Fails with apt's own lock message as many times as the file "busy" says, then
# records its arguments.
FAKE_APT_GET = """#!/bin/bash
busy=$(cat "$FAKE_DIR/busy")
if [ "$busy" -gt 0 ]; then
  echo $((busy - 1)) > "$FAKE_DIR/busy"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  exit 100
fi
echo "$*" >> "$FAKE_DIR/calls"
"""


class Bootstrap(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quarnel-bootstrap-")
        self.addCleanup(shutil.rmtree, self.dir)
        os.makedirs(os.path.join(self.dir, "scripts"))
        self.script = os.path.join(self.dir, "scripts", "bootstrap")
        shutil.copy(BOOTSTRAP, self.script)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))

    def put_program(self, name, text="#!/bin/sh\n"):
        path = os.path.join(self.bin, name)
        # In place of a link to the machine's own, never written through it.
        if os.path.lexists(path):
            os.remove(path)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_bootstrap(self, *args, **env):
        return subprocess.run(["bash", self.script, *args], capture_output=True, text=True, timeout=30,
                              env={"PATH": self.bin, "FAKE_DIR": self.dir, **env})

    def test_node_and_npm_come_from_debian_when_missing(self):
        cases = [
            ([], {"nodejs", "npm"}),
            (["node"], {"npm"}),
            (["node", "npm"], set()),
        ]
        for present, expected in cases:
            with self.subTest(present=present):
                for name in ["node", "npm"]:
                    path = os.path.join(self.bin, name)
                    if os.path.exists(path):
                        os.remove(path)
                for name in present:
                    self.put_program(name)
                run = self.run_bootstrap("--print-packages")
                self.assertEqual(run.returncode, 0, run.stderr)
                chosen = set(run.stdout.split())
                self.assertEqual(chosen & {"nodejs", "npm"}, expected)

    def missing_packages(self, *args):
        run = self.run_bootstrap("--print-packages", *args)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = dict(line.split(": ", 1) for line in run.stdout.splitlines() if ": " in line)
        return set(lines["missing here"].split())

    def test_the_application_alone_needs_none_of_the_tests_packages(self):
        # A machine with nothing installed.
        self.put_program("dpkg-query")
        application = self.missing_packages()
        everything = self.missing_packages("--tests")
        self.assertTrue({"libwebkit2gtk-4.1-dev", "usbmuxd", "libimobiledevice-utils"} <= application, application)
        self.assertTrue(application < everything, everything - application)
        for tool in ["chromium", "libgtest-dev", "clang-19", "xvfb", "wireshark-common"]:
            with self.subTest(tool=tool):
                self.assertNotIn(tool, application)
                self.assertIn(tool, everything)

    def test_says_what_to_run_as_root_without_sudo(self):
        self.put_program("apt-get", FAKE_APT_GET)
        self.put_program("id", "#!/bin/sh\necho 1000\n")
        with open(os.path.join(self.dir, "busy"), "w") as f:
            f.write("0")
        run = self.run_bootstrap()
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn("sudo is not installed", run.stderr)
        self.assertIn("su -c 'apt-get update && apt-get install -y --no-install-recommends nodejs npm'", run.stderr)
        self.assertNotIn("command not found", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "calls")))

    def test_waits_for_apt_lock(self):
        self.put_program("apt-get", FAKE_APT_GET)
        self.put_program("sudo", '#!/bin/bash\nexec "$@"\n')
        cases = [
            # a lock that frees after two tries, within the wait
            ("2", "60", 0, 1),
            # a lock held past the wait: apt's own failure
            ("99", "0", 100, 0),
        ]
        for busy, wait, status, waiting_lines in cases:
            with self.subTest(busy=busy, wait=wait):
                with open(os.path.join(self.dir, "busy"), "w") as f:
                    f.write(busy)
                calls = os.path.join(self.dir, "calls")
                if os.path.exists(calls):
                    os.remove(calls)
                run = self.run_bootstrap(QUARNEL_APT_LOCK_WAIT=wait, QUARNEL_APT_LOCK_POLL="0")
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(run.stderr.count("another package manager holds apt's lock"), waiting_lines,
                                 run.stderr)
                if status == 0:
                    with open(calls) as f:
                        lines = f.read().splitlines()
                    self.assertEqual(lines[0], f"-o DPkg::Lock::Timeout={wait} update -q")
                    self.assertTrue(lines[1].startswith(f"-o DPkg::Lock::Timeout={wait} install "), lines[1])
                    self.assertTrue(lines[1].endswith(" nodejs npm"), lines[1])


if __name__ == "__main__":
    unittest.main()
