"""cmake --install into a temporary prefix: the executable, the desktop
entry, the icons and the manual page, each checked by its own tool."""
import gzip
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
        self.assertEqual(fields["StartupWMClass"], "Blockwell")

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

    def drawn(self, svg, size):
        png = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg], capture_output=True,
                             check=True).stdout
        return subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=png, capture_output=True,
                              check=True).stdout

    def test_icons_are_one_picture_in_every_size(self):
        """every icon file is the SVG drawn at its size, with the clear
        cells clear; the 48 px one is the game's own drawing of its blocks"""
        svg = self.path("share", "icons", "hicolor", "scalable", "apps", "blockwell.svg")
        for size in (48, 64, 128):
            png = self.path("share", "icons", "hicolor", "%dx%d" % (size, size), "apps", "blockwell.png")
            self.assertEqual(run("identify", "-format", "%m %wx%h", png).stdout, "PNG %dx%d" % (size, size))
            self.assertEqual(self.rgba_of(png), self.drawn(svg, size), png)

        with tempfile.TemporaryDirectory() as d:
            bmp = os.path.join(d, "icon.bmp")
            subprocess.run([os.path.join(BUILD, "data", "make_icon"), bmp], check=True)
            game = subprocess.run(["convert", bmp, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        icon = self.drawn(svg, 48)
        for i in range(48 * 48):
            rgb, alpha = icon[4 * i:4 * i + 3], icon[4 * i + 3]
            # clear exactly where the game draws an empty (black) cell
            self.assertEqual(alpha, 0 if (i % 48 < 16 or i % 48 >= 32) and i < 16 * 48 else 255, "pixel %d" % i)
            if alpha:
                self.assertEqual(rgb, game[3 * i:3 * i + 3], "pixel %d" % i)

        # gdk-pixbuf, which software centres draw icons with, reads the SVG
        with tempfile.TemporaryDirectory() as d:
            r = run("gdk-pixbuf-thumbnailer", "-s", "48", svg, os.path.join(d, "t.png"))
            self.assertEqual(r.returncode, 0, r.stderr)

        # Windows' icon: 16, 32, 48 and 256 px, each in full colour
        with open(os.path.join(SOURCE, "data", "blockwell.ico"), "rb") as f:
            ico = f.read()
        sizes = []
        for i in range(int.from_bytes(ico[4:6], "little")):
            entry = ico[6 + 16 * i:22 + 16 * i]
            sizes.append(entry[0] or 256)
            self.assertEqual(int.from_bytes(entry[6:8], "little"), 32, "bits of image %d" % i)
            pixels = subprocess.run(["convert", "ico:%s[%d]" % (os.path.join(SOURCE, "data", "blockwell.ico"), i),
                                     "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
            self.assertEqual(pixels, self.drawn(os.path.join(SOURCE, "data", "blockwell.svg"), sizes[-1]),
                             "image %d" % i)
        self.assertEqual(sorted(sizes), [16, 32, 48, 256])

    def rgba_of(self, image):
        return subprocess.run(["convert", image, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout

    def test_software_centres_find_it_with_its_icons(self):
        """appstreamcli compose, as a distribution's catalogue is made, on
        the tree as installed under /usr"""
        with tempfile.TemporaryDirectory() as d:
            stage, out = os.path.join(d, "stage"), os.path.join(d, "out")
            r = run(CMAKE, "--install", BUILD, "--prefix", os.path.join(stage, "usr"))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            r = run("appstreamcli", "compose", "--origin=blockwell", "--result-root=" + out, "--prefix=/usr", stage)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with gzip.open(os.path.join(out, "usr", "share", "swcatalog", "xml", "blockwell.xml.gz")) as f:
                catalogue = ET.parse(f).getroot()
            (component,) = catalogue.findall("component")
            self.assertEqual(component.findtext("id"), ID)
            # one cached icon for each size installed; AppStream 1.0 (Debian
            # 13) also makes copies for screens at twice the scale, where a
            # picture big enough for one is installed (64@2 from the 128 px
            # PNG, 128@2 from the SVG), which 0.16 (Debian 12) does not
            icons = component.findall("icon[@type='cached']")
            plain = sorted(int(i.get("width")) for i in icons if i.get("scale", "1") == "1")
            self.assertEqual(plain, [48, 64, 128])
            for icon in icons:
                size, scale = int(icon.get("width")), int(icon.get("scale", "1"))
                self.assertEqual((int(icon.get("height")), icon.text), (size, ID + ".png"))
                self.assertIn((size, scale), {(48, 1), (64, 1), (128, 1), (64, 2), (128, 2)})
                folder = "%dx%d" % (size, size) + ("@%d" % scale if scale > 1 else "")
                png = os.path.join(out, "usr", "share", "swcatalog", "icons", "blockwell", folder, ID + ".png")
                self.assertEqual(run("identify", "-format", "%m %wx%h", png).stdout,
                                 "PNG %dx%d" % (size * scale, size * scale), folder)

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
