"""cmake --install into a temporary prefix: the executable, the desktop
entry, the icons and the manual page, each checked by its own tool."""
import os
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD = os.environ["BLOCKWELL_BUILD"]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
ID = "io.github.blockwell.blockwell"            # the AppStream component id
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = cls.tmp.name
        r = run(CMAKE, "--install", BUILD, "--prefix", cls.prefix)
        assert r.returncode == 0, r.stdout + r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_executable(self):
        exe = self.path("bin", "blockwell")
        self.assertTrue(os.access(exe, os.X_OK))
        r = run(exe, env={"PATH": "/usr/bin:/bin"})     # no display: reported, not crashed
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "blockwell: cannot start the game library: no display (DISPLAY is not set)\n")

    def test_desktop_entry(self):
        entry = self.path("share", "applications", ID + ".desktop")
        r = run("desktop-file-validate", entry)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        with open(entry) as f:
            fields = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.assertEqual(fields["Exec"], "blockwell")
        self.assertEqual(fields["Icon"], "blockwell")
        self.assertEqual(fields["Categories"], "Game;BlocksGame;")

    def test_appstream_data(self):
        """valid, named by the id the desktop entry's name matches, and
        releasing the version the build says"""
        info = self.path("share", "metainfo", ID + ".metainfo.xml")
        r = run("appstreamcli", "validate", "--no-net", "--pedantic", info)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        root = ET.parse(info).getroot()
        self.assertEqual(root.findtext("id"), ID)
        self.assertEqual(root.findtext("launchable"), ID + ".desktop")
        self.assertTrue(os.path.exists(self.path("share", "applications", root.findtext("launchable"))))
        self.assertEqual(root.findtext("project_license"), "MIT")
        self.assertIsNotNone(root.find("content_rating[@type='oars-1.1']"))
        self.assertIsNotNone(root.find("screenshots/screenshot/image"))
        version = run(os.path.join(SOURCE, "scripts", "version")).stdout.strip()
        self.assertRegex(version, r"^\d+\.\d+")
        self.assertEqual(root.find("releases/release").get("version"), version)

    def test_icons(self):
        png = self.path("share", "icons", "hicolor", "48x48", "apps", "blockwell.png")
        self.assertEqual(run("identify", "-format", "%m %wx%h", png).stdout, "PNG 48x48")
        # still the picture the game's own drawing makes
        with tempfile.TemporaryDirectory() as d:
            bmp = os.path.join(d, "icon.bmp")
            subprocess.run([os.path.join(BUILD, "data", "make_icon"), bmp], check=True)
            pixels = [subprocess.run(["convert", f, "-depth", "8", "rgb:-"], capture_output=True,
                                     check=True).stdout for f in (png, bmp)]
        self.assertEqual(pixels[0], pixels[1])

        # and the Windows icon's largest image is that picture too
        ico = subprocess.run(["convert", os.path.join(SOURCE, "data", "blockwell.ico") + "[0]", "-depth", "8",
                              "rgb:-"], capture_output=True, check=True).stdout
        self.assertEqual(ico, pixels[0])

        svg = ET.parse(self.path("share", "icons", "hicolor", "scalable", "apps", "blockwell.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual((svg.get("width"), svg.get("height")), ("48", "48"))

    def test_manual_page(self):
        page = self.path("share", "man", "man6", "blockwell.6")
        r = run("groff", "-z", "-wall", "-man", page)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        r = run("man", "--warnings", "-l", page, env={"MANWIDTH": "80", "PATH": "/usr/bin:/bin"})
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        for heading in ("NAME", "SYNOPSIS", "CONTROLS", "SCORING", "FILES", "DIAGNOSTICS"):
            self.assertIn(heading, r.stdout)
        self.assertIn("Game Over", r.stdout)


if __name__ == "__main__":
    unittest.main()
