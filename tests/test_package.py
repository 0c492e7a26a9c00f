"""What players install, as scripts/package makes it: the Debian package
and the Windows zip, each checked by its own tools; and the package
installed, played by an ordinary user, and purged."""
import glob
import os
import re
import subprocess
import struct
import sys
import tempfile
import time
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
ARCH = "amd64"

VERSION = subprocess.run([os.path.join(SOURCE, "scripts", "version")], capture_output=True, text=True,
                         check=True).stdout.strip()


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def lintian(*args):
    """lintian, its temporaries in a folder of the test's own: it leaves
    databases (mldbm-*) in TMPDIR when it ends"""
    with tempfile.TemporaryDirectory(prefix="blockwell-lintian-") as d:
        return run("lintian", "--fail-on", "error,warning", *args, env=dict(os.environ, TMPDIR=d))


def compiles_with(flag):
    """whether this machine's C++ compiler takes the flag"""
    return run("g++", flag, "-Werror", "-x", "c++", "-o", "/dev/null", "-", input="int main() {}\n").returncode == 0


def library_package(soname):
    """the package that ships the shared library on this machine: Debian 12
    names Allegro's liballegro4.4, Debian 13 liballegro4.4t64 (the 64-bit
    time_t rebuild)"""
    found = run("dpkg-query", "-S", "*/" + soname).stdout.split(":")[0]
    return found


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
        self.assertEqual(os.path.basename(DEB), "blockwell_%s_%s.deb" % (VERSION, ARCH))
        self.assertEqual(self.field("Version"), VERSION)

    def test_lintian_finds_no_error_and_no_warning(self):
        r = lintian(DEB)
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
        allegro = library_package("liballeg.so.4.4")
        self.assertTrue(allegro.startswith("liballegro4.4"), allegro)
        for library in (allegro + " (>= ", "libc6 (>= ", "libx11-6"):
            self.assertIn(library, depends)

    def test_hardening_check_passes_every_line(self):
        # Debian 13's hardening-check also asks for "Branch Protection", which
        # it finds as an AArch64 property (BTI and PAC, from
        # -mbranch-protection=standard) on every architecture; an x86 compiler
        # has no such option, and x86's own branch protection (IBT and SHSTK,
        # from -fcf-protection) is the "Control flow integrity" line.  So the
        # line is waived only where the compiler has no such option, and must
        # then say it found nothing; where it has one, it must pass.
        arm_branch = compiles_with("-mbranch-protection=standard")
        asks_branch = "--nobranchprotection" in run("hardening-check", "--help").stdout     # Debian 12's does not
        r = run("hardening-check", *(["--nobranchprotection"] if asks_branch and not arm_branch else []),
                self.path("usr", "games", "blockwell"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = dict(line.strip().split(": ", 1) for line in r.stdout.splitlines()[1:])
        for check in ("Position Independent Executable", "Stack protected", "Fortify Source functions",
                      "Read-only relocations", "Immediate binding"):
            self.assertRegex(lines.get(check, ""), r"^yes", check)
        self.assertRegex(lines.get("Branch Protection" if arm_branch else "Control flow integrity", ""), r"^yes")
        if asks_branch and not arm_branch:
            self.assertEqual(lines.get("Branch Protection"), "no, not found! (ignored)")
        clash = lines.get("Stack clash protection", "")
        if not clash.startswith("yes"):
            # its probes are in functions with a frame of a page or more: a
            # program with none gets "unknown", and its build flags decide
            self.assertEqual(clash, "unknown, no -fstack-clash-protection instructions found")
            for producer in self.producers():
                self.assertIn("-fstack-clash-protection", producer)

    def producers(self):
        """the compiler flags the debug symbols say each part was built with"""
        dbgsym = os.path.join(os.path.dirname(DEB), "blockwell-dbgsym_%s_%s.deb" % (VERSION, ARCH))
        if not os.path.exists(dbgsym):
            self.skipTest("no debug symbols beside the package (scripts/package puts them there)")
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["dpkg-deb", "-x", dbgsym, d], check=True)
            found = glob.glob(os.path.join(d, "usr", "lib", "debug", ".build-id", "*", "*.debug"))
            self.assertEqual(len(found), 1, found)
            info = run("readelf", "--debug-dump=info", found[0]).stdout
        producers = set(re.findall(r"DW_AT_producer\s+:.*?: (GNU C\+\+.*)", info))
        self.assertTrue(producers, "no compiler named in the debug symbols")
        return producers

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


DSC = os.path.join(os.path.dirname(DEB), "blockwell_%s.dsc" % VERSION) if DEB else ""


@unittest.skipUnless(DSC and os.path.exists(DSC), "no source package to test (scripts/package builds it)")
class SourcePackage(unittest.TestCase):
    def test_native_with_the_games_version_and_lintian_clean(self):
        with open(DSC) as f:
            dsc = f.read()
        self.assertRegex(dsc, r"(?m)^Format: 3\.0 \(native\)$")
        self.assertRegex(dsc, r"(?m)^Version: %s$" % re.escape(VERSION))
        self.assertRegex(dsc, r"(?m)^Testsuite: autopkgtest$")
        r = lintian(DSC)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ")

    def test_tarball_holds_the_sources_and_nothing_built(self):
        tarball = os.path.join(os.path.dirname(DSC), "blockwell_%s.tar.xz" % VERSION)
        names = run("tar", "-tf", tarball).stdout.split()
        top = "blockwell-%s/" % VERSION
        files = {n[len(top):] for n in names if n.startswith(top) and not n.endswith("/")}
        self.assertEqual(len(files), len(names) - sum(n.endswith("/") for n in names), "an entry outside " + top)
        self.assertFalse({f for f in files if re.match(r"(build|dist)[^/]*/|\.git/", f)})
        self.assertIn("debian/tests/control", files)
        try:
            listed = run("git", "ls-files", "--cached", "--others", "--exclude-standard", cwd=SOURCE)
        except FileNotFoundError:
            self.skipTest("needs git (package git) for the list of the sources to compare with")
        if listed.returncode != 0:
            self.skipTest("not a git checkout: no list of the sources to compare with")
        sources = {f for f in listed.stdout.splitlines() if os.path.isfile(os.path.join(SOURCE, f))}
        self.assertEqual(files, sources - {".gitignore"})


# installing and purging a package changes the whole machine: only in CI,
# or when asked
SYSTEM_WIDE = os.environ.get("CI") == "true" or os.environ.get("BLOCKWELL_TEST_INSTALL") == "1"
# the long run: what takes minutes of a machine, a contributor's run skips it
LONG = os.environ.get("BLOCKWELL_TEST_LONG") == "1" or os.environ.get("CI") == "true"


def installed():
    return run("dpkg-query", "-W", "-f=${Status}", "blockwell").stdout.startswith("install ok")


def purge():
    return run("apt-get", "purge", "-y", "-q", "blockwell", env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


@unittest.skipUnless(DSC and os.path.exists(DSC), "no source package to test (scripts/package builds it)")
@unittest.skipUnless(SYSTEM_WIDE, "installs and purges blockwell system-wide: run with BLOCKWELL_TEST_INSTALL=1 "
                                  "(as root) to do that here; CI does")
@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root (CI runs as root)")
class Autopkgtest(unittest.TestCase):
    """debian/tests, as Debian runs them: autopkgtest installs the .deb and
    the tests' dependencies on this machine (the null testbed) and plays
    the installed game"""

    def test_the_source_packages_tests_pass_against_the_built_package(self):
        if installed():
            self.skipTest("blockwell is installed on this machine already; not touching it")
        with tempfile.TemporaryDirectory(prefix="blockwell-autopkgtest-") as out:
            try:
                r = run("autopkgtest", "--output-dir", os.path.join(out, "results"), DSC, DEB, "--", "null",
                        timeout=500)
            finally:
                gone = purge()
            with open(os.path.join(out, "results", "summary")) as f:
                summary = f.read()
            with open(os.path.join(out, "results", "log")) as f:
                log = f.read()
        self.assertEqual(r.returncode, 0, log[-4000:])
        self.assertRegex(summary, r"(?m)^installed-game +PASS$")
        # both of its tests ran and passed (Debian 13's autopkgtest starts
        # each line of its log with the seconds gone, "  8s ")
        self.assertRegex(log, r"(?m)^(?: *\d+s )?Ran 2 tests in ")
        self.assertEqual(gone.returncode, 0, gone.stdout + gone.stderr)


@unittest.skipUnless(DEB, "no Debian package to test (scripts/package builds it)")
@unittest.skipUnless(SYSTEM_WIDE, "installs and purges blockwell system-wide: run with BLOCKWELL_TEST_INSTALL=1 "
                                  "(as root) to do that here; CI does")
@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root (CI runs as root)")
class InstalledPackage(GameTest):

    def setUp(self):
        if installed():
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
            r = purge()
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotEqual(run("dpkg-query", "-W", "blockwell").returncode, 0)
        left = [f for f in installed if os.path.exists(f) and not os.path.isdir(f)]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists("/usr/share/doc/blockwell"))
        self.assertEqual(glob.glob("/usr/games/allegro.cfg*"), [])
        self.assertTrue(os.path.exists(kept), "the player's own score stays in their home")


def pe_resource(exe, rtype, rid):
    """the bytes of resource (type, id) of a PE file, in its first language;
    None when it has none"""
    def u16(at):
        return struct.unpack_from("<H", exe, at)[0]

    def u32(at):
        return struct.unpack_from("<I", exe, at)[0]

    pe = u32(0x3C)
    count, optional_size, optional = u16(pe + 6), u16(pe + 20), pe + 24
    directories = optional + (96 if u16(optional) == 0x10B else 112)      # PE32 or PE32+
    sections = [struct.unpack_from("<IIII", exe, optional + optional_size + 40 * i + 8) for i in range(count)]

    def offset(rva):
        for size, address, raw_size, raw in sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise AssertionError("address %#x is in no section" % rva)

    top = offset(u32(directories + 8 * 2))          # the resource table

    def entries(at):
        n = u16(at + 12) + u16(at + 14)
        return [struct.unpack_from("<II", exe, at + 16 + 8 * i) for i in range(n)]

    node = top
    for want in (rtype, rid):
        found = [target for name, target in entries(node) if name == want]
        if not found:
            return None
        node = top + (found[0] & 0x7FFFFFFF)
    rva, size = struct.unpack_from("<II", exe, top + entries(node)[0][1])
    return exe[offset(rva):offset(rva) + size]


def release_time():
    """when the release is dated: the caller's SOURCE_DATE_EPOCH, else the
    changelog's entry"""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(run("dpkg-parsechangelog", "-S", "Timestamp", cwd=SOURCE, check=True).stdout)


class ZipWriter(unittest.TestCase):
    """scripts/zip, which writes the Windows zip"""

    def write(self, epoch):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "in", "top"))
            for name in ("b.txt", "a.exe"):
                with open(os.path.join(d, "in", "top", name), "w") as f:
                    f.write(name)
            os.chmod(os.path.join(d, "in", "top", "a.exe"), 0o700)
            env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
            if epoch is not None:
                env["SOURCE_DATE_EPOCH"] = str(epoch)
            r = run(os.path.join(SOURCE, "scripts", "zip"), os.path.join(d, "in"), os.path.join(d, "out.zip"),
                    env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            with zipfile.ZipFile(os.path.join(d, "out.zip")) as z:
                return z.infolist()

    def test_dates_every_entry_as_source_date_epoch_else_the_changelog(self):
        changelog = int(run("dpkg-parsechangelog", "-S", "Timestamp", cwd=SOURCE, check=True).stdout)
        for epoch, when in ((1700000000, (2023, 11, 14, 22, 13, 20)), (None, time.gmtime(changelog)[:6]),
                            (0, (1980, 1, 1, 0, 0, 0))):          # before any date a zip can hold
            entries = self.write(epoch)
            self.assertEqual([e.filename for e in entries], ["top/a.exe", "top/b.txt"])
            self.assertEqual({e.date_time for e in entries}, {when}, epoch)

    def test_entries_are_regular_files_made_on_unix_whatever_the_files_mode(self):
        for e in self.write(1700000000):
            self.assertEqual((e.create_system, e.external_attr >> 16), (3, 0o100644), e.filename)


@unittest.skipUnless(DEB, "no Debian package to test (scripts/package builds it)")
@unittest.skipUnless(os.environ.get("CI") == "true" or os.environ.get("BLOCKWELL_TEST_CHROOT") == "1",
                     "builds a chroot of this machine's Debian release from the archive (a minute or more): run with "
                     "BLOCKWELL_TEST_CHROOT=1 (as root) to do that here; CI does")
@unittest.skipUnless(os.geteuid() == 0, "piuparts needs root (CI runs as root)")
class ChrootCycle(unittest.TestCase):
    """scripts/piuparts: install, upgrade from an older build, remove and
    purge in a clean chroot, and nothing left behind"""

    def test_install_upgrade_remove_and_purge_leave_nothing_behind(self):
        r = run("bash", os.path.join(SOURCE, "scripts", "piuparts"), DEB, timeout=900)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr[-3000:])
        for passed in ("Installation and purging test", "Installation, upgrade and purging tests", "All tests"):
            self.assertIn("INFO: PASS: %s." % passed, r.stdout)
        with open(os.path.join(SOURCE, "build-piuparts", "piuparts.log")) as f:
            self.assertIn("Unpacking blockwell (%s) over (0.9) ..." % VERSION, f.read())


@unittest.skipUnless(ZIP, "no Windows zip to test (scripts/package builds it)")
class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(ZIP) as z:
            cls.files = {name: z.read(name) for name in z.namelist() if not name.endswith("/")}
            cls.entries = z.infolist()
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

    def test_entries_are_regular_files_dated_as_the_release(self):
        when = time.gmtime(release_time())[:6]
        for e in self.entries:
            self.assertEqual((e.create_system, oct(e.external_attr >> 16), e.date_time), (3, oct(0o100644), when),
                             e.filename)
        with tempfile.TemporaryDirectory() as d:
            r = run("unzip", "-q", ZIP, "-d", d)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            for name in self.files:
                self.assertEqual(oct(os.stat(os.path.join(d, name)).st_mode), oct(0o100644), name)

    def test_exe_carries_a_manifest_that_runs_it_as_the_user_on_windows_7_to_11_unaware_of_dpi(self):
        manifest = pe_resource(self.exe, 24, 1)           # RT_MANIFEST, the one Windows starts a program by
        self.assertIsNotNone(manifest, "no manifest in blockwell.exe")
        with open(os.path.join(SOURCE, "windows", "blockwell.manifest"), "rb") as f:
            self.assertEqual(manifest, f.read())
        root = ET.fromstring(manifest)
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        self.assertEqual(root.tag, v1 + "assembly")
        level = root.findall("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel" % ((v3,) * 4))
        self.assertEqual([e.attrib for e in level], [{"level": "asInvoker", "uiAccess": "false"}])
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        self.assertEqual({e.get("Id") for e in root.iter(compat + "supportedOS")},
                         {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        settings = {e.tag.split("}")[1]: e.text for e in root.iter() if e.tag.endswith(("}dpiAware", "}dpiAwareness"))}
        self.assertEqual(settings, {"dpiAware": "false", "dpiAwareness": "unaware"})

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
@unittest.skipUnless(LONG, "a second whole build of the packages, a long run's: run with BLOCKWELL_TEST_LONG=1; CI does")
class Reproducible(unittest.TestCase):
    """The .deb, the .exe and the zip again, from a clean copy of the sources
    in another folder, built later: byte for byte the same."""

    def test_a_second_clean_build_elsewhere_is_the_same(self):
        with tempfile.TemporaryDirectory(prefix="blockwell-again-") as d:
            copy = os.path.join(d, "some", "other", "checkout")
            os.makedirs(copy)
            # other tests make folders of their own beside the sources
            # meanwhile (build-*, which is left out), and tar says the top
            # folder changed as it read it: status 1, the archive whole
            r = subprocess.run(["tar", "-c", "--warning=no-file-changed", "--exclude=./build*", "--exclude=./dist",
                                "--exclude=./.git", "."], cwd=SOURCE, capture_output=True)
            self.assertIn(r.returncode, (0, 1), r.stderr.decode(errors="replace"))
            tar = r.stdout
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
