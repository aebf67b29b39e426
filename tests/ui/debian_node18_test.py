"""debian_node18.sh on a machine that refuses the private mount namespace it
lays Debian's Node.js 18 in: a chroot or container whose root is not a mount
point (unshare cannot make the root's propagation private there), or one
without unshare. The check skips with the reason instead of failing the
build. The unpacked tree is a stand-in; the refusal is unshare's own words."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1)
REFUSAL = "unshare: cannot change root filesystem propagation: Invalid argument"
# What the script runs before it would lay anything over /usr.
TOOLS = ["bash", "sh", "rm", "mkdir", "cat", "id", "readlink", "dirname", "basename"]


class RefusedIsolation(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quarnel-node18-")
        self.addCleanup(shutil.rmtree, self.dir)
        node = os.path.join(self.dir, "cache", "quarnel", "debian-node18", "root", "usr", "bin", "node")
        os.makedirs(os.path.dirname(node))
        self.put(node, "#!/bin/sh\necho v18.19.0\n")
        self.work = os.path.join(self.dir, "ui-node18")

    def put(self, path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def bin_with(self, name, unshare):
        """A PATH folder of the script's tools, with unshare as given (None: absent)."""
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(folder, tool))
        if unshare is not None:
            self.put(os.path.join(folder, "unshare"), unshare)
        return folder

    def run_script(self, path, *args):
        return subprocess.run(["bash", SCRIPT, *args], capture_output=True, text=True, timeout=60,
                              env={"PATH": path, "XDG_CACHE_HOME": os.path.join(self.dir, "cache")})

    def test_skips_with_the_reason(self):
        cases = [
            ("refused", f"#!/bin/sh\necho '{REFUSAL}' >&2\nexit 1\n", REFUSAL),
            ("absent", None, "unshare is not installed"),
        ]
        for name, unshare, reason in cases:
            with self.subTest(unshare=name):
                path = self.bin_with(name, unshare)
                prepared = self.run_script(path, "prepare", self.work)
                self.assertEqual(prepared.returncode, 0, prepared.stdout + prepared.stderr)
                self.assertIn(reason, prepared.stdout)
                self.assertIn("unit tests on it are skipped", prepared.stdout)
                self.assertFalse(os.path.exists(self.work))
                self.assertFalse(os.path.exists(self.work + ".stamp"))

                unit = self.run_script(path, "unit", self.work, "ui/test/any.test.js")
                self.assertEqual(unit.returncode, 77, unit.stdout + unit.stderr)
                self.assertTrue(unit.stdout.startswith("SKIPPED: "), unit.stdout)
                self.assertIn(reason, unit.stdout)


if __name__ == "__main__":
    unittest.main()
