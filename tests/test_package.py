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
                  "usr/share/icons/hicolor/64x64/apps/blockwell.png",
                  "usr/share/icons/hicolor/128x128/apps/blockwell.png",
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


# installing and purging a package changes the whole machine: only in CI,
# or when asked
SYSTEM_WIDE = os.environ.get("CI") == "true" or os.environ.get("BLOCKWELL_TEST_INSTALL") == "1"


@unittest.skipUnless(DEB, "no Debian package to test (scripts/package builds it)")
@unittest.skipUnless(SYSTEM_WIDE, "installs and purges blockwell system-wide: run with BLOCKWELL_TEST_INSTALL=1 "
                                  "(as root) to do that here; CI does")
@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root (CI runs as root)")
class InstalledPackage(GameTest):

    def setUp(self):
        if run("dpkg-query", "-W", "-f=${Status}", "blockwell").stdout.startswith("install ok"):
            self.skipTest("blockwell is installed on this machine already; not touching it")

    def play(self, best, as_nobody=True, **kw):
        """one game of the installed copy, as an ordinary user unless said,
        Down held for a while to score"""
        g = self.game(installed=GAME, as_nobody=as_nobody, speed=4, **kw)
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
            # root plays first: the score is root's own, nothing beside the game
            by_root = self.play(0, as_nobody=False)
            self.assertTrue(os.path.exists(os.path.join(by_root.home, ".config", "blockwell", "allegro.cfg")))
            self.assertEqual(glob.glob("/usr/games/allegro.cfg*"), [])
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

    def test_licence_text_carries_every_notice_the_linked_code_owes(self):
        mapped = os.path.join(SOURCE, "build-windows", "game", "blockwell.map")
        if not os.path.exists(mapped):
            self.skipTest("no linker map (scripts/windows makes it)")
        with tempfile.NamedTemporaryFile(suffix=".txt") as f:
            f.write(self.files[self.top + "LICENSE.txt"])
            f.flush()
            r = run(os.path.join(SOURCE, "scripts", "licences"), mapped, f.name)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for notice in ("Allegro", "MinGW-w64", "gdtoa-lucent", "gdtoa-gay", "GCC"):
            self.assertRegex(r.stdout, r"(?m)^%s +\d+ members" % re.escape(notice))
        licence = self.files[self.top + "LICENSE.txt"].decode()
        for holder in ("1997-2001 Lucent Technologies", "2004, 2005 David M. Gay"):
            self.assertIn(holder, licence)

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


@unittest.skipUnless(DEB and ZIP, "no packages to rebuild and compare (scripts/package builds them)")
class Reproducible(unittest.TestCase):
    """The .deb, the .exe and the zip again, from a clean copy of the sources
    in another folder, built later: byte for byte the same."""

    def test_a_second_clean_build_elsewhere_is_the_same(self):
        with tempfile.TemporaryDirectory(prefix="blockwell-again-") as d:
            copy = os.path.join(d, "some", "other", "checkout")
            os.makedirs(copy)
            tar = subprocess.run(["tar", "-c", "--exclude=./build*", "--exclude=./dist", "--exclude=./.git", "."],
                                 cwd=SOURCE, capture_output=True, check=True).stdout
            subprocess.run(["tar", "-x", "-C", copy], input=tar, check=True)
            env = dict(os.environ)
            tarball = os.path.join(SOURCE, "build-windows", "src", "allegro4.4_4.4.3.1.orig.tar.gz")
            if os.path.exists(tarball):
                env["BLOCKWELL_ALLEGRO_TARBALL"] = tarball        # checked again by its SHA-256
            r = run("bash", os.path.join(copy, "scripts", "package"), env=env)
            self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr[-3000:])
            for made in (DEB, ZIP):
                with open(made, "rb") as a, open(os.path.join(copy, "dist", os.path.basename(made)), "rb") as b:
                    self.assertTrue(a.read() == b.read(), os.path.basename(made) + " differs")
            exe = os.path.join(SOURCE, "build-windows", "blockwell.exe")
            if os.path.exists(exe):
                with open(exe, "rb") as a, open(os.path.join(copy, "build-windows", "blockwell.exe"), "rb") as b:
                    self.assertTrue(a.read() == b.read(), "blockwell.exe differs")


if __name__ == "__main__":
    unittest.main()
