"""What players install, as scripts/package makes it: the Debian package
and the Windows zip, each checked by its own tools; and the package
installed, played by an ordinary user, and purged."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from harness import GameTest   # noqa: E402

DEB = os.environ.get("BLOCKWELL_DEB", "")
ZIP = os.environ.get("BLOCKWELL_ZIP", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ID = "io.github.blockwell.blockwell"
GAME = "/usr/games/blockwell"

VERSION = subprocess.run([os.path.join(SOURCE, "scripts", "version")], capture_output=True, text=True,
                         check=True).stdout.strip()


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


@unittest.skipUnless(DEB, "no Debian package to test (scripts/package builds it)")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def field(self, name):
        return run("dpkg-deb", "-f", DEB, name).stdout.strip()

    def test_named_and_versioned_as_the_build(self):
        self.assertEqual(os.path.basename(DEB), "blockwell_%s-1_amd64.deb" % VERSION)
        self.assertEqual(self.field("Version"), VERSION + "-1")

    def test_lintian_finds_no_error_and_no_warning(self):
        r = run("lintian", "--fail-on", "error,warning", DEB)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ")

    def test_installs_the_game_its_entry_icons_manual_and_appstream_data(self):
        self.assertTrue(os.access(self.path("usr", "games", "blockwell"), os.X_OK))
        for f in ["usr/share/applications/%s.desktop" % ID, "usr/share/metainfo/%s.metainfo.xml" % ID,
                  "usr/share/icons/hicolor/48x48/apps/blockwell.png",
                  "usr/share/icons/hicolor/scalable/apps/blockwell.svg",
                  "usr/share/man/man6/blockwell.6.gz", "usr/share/doc/blockwell/copyright"]:
            self.assertTrue(os.path.isfile(self.path(f)), f)

    def test_depends_come_from_the_shared_libraries(self):
        depends = self.field("Depends")
        for library in ("liballegro4.4 (>= ", "libc6 (>= ", "libx11-6"):
            self.assertIn(library, depends)

    def test_entry_and_appstream_data_pass_their_validators(self):
        entry = self.path("usr", "share", "applications", ID + ".desktop")
        info = self.path("usr", "share", "metainfo", ID + ".metainfo.xml")
        r = run("desktop-file-validate", entry)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        r = run("appstreamcli", "validate", "--no-net", info)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        root = ET.parse(info).getroot()
        self.assertEqual(root.findtext("launchable"), os.path.basename(entry))
        for needed in ("summary", "description", "screenshots/screenshot/image", "content_rating",
                       "releases/release", "metadata_license", "project_license"):
            self.assertIsNotNone(root.find(needed), needed)

    def test_copyright_is_machine_readable_and_carries_the_licence(self):
        with open(self.path("usr", "share", "doc", "blockwell", "copyright")) as f:
            text = f.read()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(text, r"(?m)^Files: \*\nCopyright: .*\nLicense: Expat$")
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            licence = f.read().split("\n\n", 2)[2]          # after the title and the copyright line
        stanza = text.split("\nLicense: Expat\n", 2)[-1].split("\n\n")[0]
        as_text = "\n".join("" if line == " ." else line[1:] for line in stanza.splitlines())
        self.assertEqual(as_text.split(), licence.split())


@unittest.skipUnless(DEB, "no Debian package to test (scripts/package builds it)")
@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root (CI runs as root)")
class InstalledPackage(GameTest):

    def setUp(self):
        if run("dpkg-query", "-W", "-f=${Status}", "blockwell").stdout.startswith("install ok"):
            self.skipTest("blockwell is installed on this machine already; not touching it")

    def play(self, best, **kw):
        """one game of the installed copy as an ordinary user, Down held for
        a while to score"""
        g = self.game(installed=GAME, as_nobody=True, speed=4, **kw)
        g.start()
        g.wait_window()
        g.shows_best(best)
        g.scored()
        self.assertEqual(g.finish(), 0, g.stderr())
        return g

    def test_keeps_the_best_score_per_user_and_purges_clean(self):
        r = run("apt-get", "install", "-y", "-q", "--no-install-recommends", os.path.abspath(DEB),
                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        installed = run("dpkg-query", "-L", "blockwell").stdout.split()
        try:
            first = self.play(0)
            kept = os.path.join(first.home, ".config", "blockwell", "allegro.cfg")
            best = int(re.search(r"h = (\d+)", first.config(kept)).group(1))
            self.assertGreater(best, 0)
            self.play(best, beside=first)                  # the next run shows it
            self.assertEqual(glob.glob("/usr/games/allegro.cfg*"), [])
        finally:
            r = run("apt-get", "purge", "-y", "-q", "blockwell",
                    env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotEqual(run("dpkg-query", "-W", "blockwell").returncode, 0)
        left = [f for f in installed if os.path.exists(f) and not os.path.isdir(f)]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists("/usr/share/doc/blockwell"))
        self.assertEqual(glob.glob("/usr/games/allegro.cfg*"), [])
        self.assertTrue(os.path.exists(kept), "the player's own score stays in their home")


@unittest.skipUnless(ZIP, "no Windows zip to test (scripts/package builds it)")
class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(ZIP) as z:
            cls.files = {name: z.read(name) for name in z.namelist() if not name.endswith("/")}
        top = "blockwell-%s/" % VERSION
        cls.exe = cls.files.get(top + "blockwell.exe", b"")
        cls.top = top

    def test_named_with_the_exe_and_two_texts_with_windows_line_ends(self):
        self.assertEqual(os.path.basename(ZIP), "blockwell-%s-win32.zip" % VERSION)
        self.assertEqual(sorted(self.files), [self.top + n for n in ("LICENSE.txt", "README.txt", "blockwell.exe")])
        for name in ("LICENSE.txt", "README.txt"):
            text = self.files[self.top + name]
            self.assertGreater(text.count(b"\r\n"), 10)
            self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name + " has a bare line feed")
        licence = self.files[self.top + "LICENSE.txt"].decode().replace("\r\n", "\n")
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            self.assertTrue(licence.startswith(f.read()))
        self.assertIn("Allegro is gift-ware", licence)

    def test_exe_is_stripped_and_carries_its_icon_and_version(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as f:
            f.write(self.exe)
            f.flush()
            self.assertIn("no symbols", run("i686-w64-mingw32-objdump", "-t", f.name).stdout)
            sections = run("i686-w64-mingw32-objdump", "-h", f.name).stdout
        self.assertNotIn(".debug", sections)
        self.assertIn(".rsrc", sections)
        # every image of the game's icon, as it is in the .ico
        with open(os.path.join(SOURCE, "data", "blockwell.ico"), "rb") as f:
            ico = f.read()
        count = int.from_bytes(ico[4:6], "little")
        self.assertGreater(count, 0)
        for i in range(count):
            entry = ico[6 + 16 * i:22 + 16 * i]
            size, offset = int.from_bytes(entry[8:12], "little"), int.from_bytes(entry[12:16], "little")
            self.assertIn(ico[offset:offset + size], self.exe, "icon image %d" % i)
        for key, value in (("FileVersion", VERSION), ("ProductVersion", VERSION), ("ProductName", "Blockwell")):
            at = self.exe.find(key.encode("utf-16-le"))
            self.assertGreater(at, 0, key)
            self.assertIn(value.encode("utf-16-le") + b"\0\0", self.exe[at:at + 64], key)


if __name__ == "__main__":
    unittest.main()
