"""The Windows build, as players get it: blockwell.exe from the unpacked
zip, under Wine in a private Xvfb.  The same window, keys and best score as
on Linux, through the library's GDI driver; and the players' own
situations: a user named Jürgen (so a profile, APPDATA and TEMP under a
non-ASCII name), game folders named in scripts outside the ANSI code
page, a game folder that cannot be written (as under Program Files), TEMP
missing or not writable, Notepad's byte-order mark and UTF-16 files, a
killed game, and a save that fails; another program holding the file
with each kind of sharing, or writing a file the game writes in place,
links, attributes, a save's leftover, WM_QUIT, Ctrl+C during a save (and
inside one of its writes), the session ending during a save, a disk whose
calls never return, a start from TEMP, a full game folder, a folder that
takes no new file, folders reached by another path than the one Windows
finally names them by (a linked parent, a Z: path, Wine's Desktop, APPDATA
redirected), folders named like devices, a file too large to be a score
file, and a start-up that fails.  The other program is
tests/tools/wine_helper.c, built here with MinGW-w64.  The disk's faults
come from tests/tools/faults.c, built for i386 and preloaded into Wine's
32-bit process, whose file calls go through the C library.

Wine gets a prefix of its own, made for this test and removed afterwards,
and only that prefix's wineserver is stopped.  A folder that cannot be
written is a read-only mount in a private mount namespace, since root
writes through any permission bits; so those tests need root, and an
ordinary user's run skips them.  Making a prefix takes most of a minute:
under ctest a fixture makes one, and each entry plays in a copy.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile

from harness import SPAWN_CELLS, GameTest, Xvfb, needs_private_mounts, poll, shape, status_mask

ZIP = os.environ.get("BLOCKWELL_ZIP", "")
# another Windows program, built here with MinGW-w64 when it is installed
HELPER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "wine_helper.c")
MINGW = shutil.which("i686-w64-mingw32-gcc")
# the disk's faults for Wine's 32-bit process (tests/CMakeLists.txt builds it
# when there is a compiler for it), and the C library of its 64-bit ones
FAULTS32 = os.path.join(os.environ.get("BLOCKWELL_TOOLS", ""), "faults32.so")
C_LIBRARY_64 = "/lib/x86_64-linux-gnu/libc.so.6"
GAME_OVER_RUNS = 10
USER = "J\u00fcrgen"


WINE_ENV = {
    "WINEDEBUG": "-all",
    # no Mono or Gecko prompts, no ALSA messages from Wine's sound, and no
    # menu entries, MIME types and desktop folders written into the real
    # home's ~/.local/share and ~/.config/menus (winemenubuilder's work)
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winealsa.drv=d;winemenubuilder.exe=d",
    # the Windows user's name, and so their profile's
    "USER": USER,
    "LOGNAME": USER,
    # Wine reads Unix file names in the locale's encoding
    "LANG": "C.UTF-8",
}


def server_folder(prefix):
    """Debian's wineserver keeps its socket in a folder of its own in TMPDIR
    (or /tmp), wine-XXXXXX, whose name it notes in the prefix's file
    `wineserver`; "" before a server ran.  (TMPDIR cannot just be pointed
    elsewhere: Debian 13's Wine 10 aborts, "free(): invalid pointer", when
    it is set.)"""
    try:
        with open(os.path.join(prefix, "wineserver")) as f:
            name = f.read().strip()
    except FileNotFoundError:
        return ""
    return os.path.join(os.environ.get("TMPDIR") or "/tmp", name) if name.startswith("wine-") else ""


def forget_server(prefix):
    """removes the prefix's server folder and its note of it, once its
    server has ended, so that a copy of the prefix makes a folder of its
    own, and nothing is left in /tmp"""
    folder = server_folder(prefix)
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
        os.remove(os.path.join(prefix, "wineserver"))


def unix_folders(folder):
    """where Wine's Unix side keeps what it makes, in a folder of the
    test's own, removed with it: PulseAudio's client its runtime folder
    (else /tmp/pulse-XXXXXX), 32-bit fontconfig its cache (else, for a
    user, ~/.cache/fontconfig: no system cache is made for i386)"""
    return {"XDG_RUNTIME_DIR": folder, "XDG_CACHE_HOME": folder}


def boot_prefix(prefix, display, env):
    env = dict(os.environ, DISPLAY=display, **dict(env, WINEPREFIX=prefix))
    subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=240)
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=120)
    forget_server(prefix)


def make_prefix():
    """ctest's fixture: a fresh prefix at BLOCKWELL_WINE_PREFIX, made once
    for the entries, which each play in a copy of it"""
    where = os.environ["BLOCKWELL_WINE_PREFIX"]
    shutil.rmtree(where, ignore_errors=True)
    x = Xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="blockwell-wine-unix-") as tmp:
            boot_prefix(where, x.display, dict(WINE_ENV, **unix_folders(tmp)))
    finally:
        x.stop()
    if not os.path.isdir(os.path.join(where, "drive_c", "users", USER)):
        raise SystemExit("wineboot made no profile named %s in %s" % (USER, where))
    print("made the Wine prefix %s" % where)


def registry_temp(prefix):
    """the user's TEMP as the prefix's registry has it: Wine 8 (Debian 12)
    makes it C:\\users\\<user>\\Temp, Wine 10 (Debian 13), as Windows
    does, C:\\users\\<user>\\AppData\\Local\\Temp"""
    with open(os.path.join(prefix, "user.reg"), encoding="ascii", errors="replace") as f:
        text = f.read()
    section = re.search(r"(?ms)^\[Environment\][^\n]*\n(.*?)(?:^\[|\Z)", text).group(1)
    raw = re.search(r'(?m)^"TEMP"="(.*)"$', section).group(1)
    # the file's escapes: \\ for a backslash, \xNN for a character outside ASCII
    return re.sub(r"\\x([0-9a-fA-F]{2,4})|\\(.)",
                  lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), raw)


def unix_path(prefix, path):
    """C:\\... as the Unix path in the prefix's drive_c"""
    drive, rest = path.split(":\\", 1)
    assert drive.upper() == "C", path
    return os.path.join(prefix, "drive_c", *rest.split("\\"))


def windows(path):
    """a Unix path as Wine's Z: drive names it"""
    return "Z:" + path.replace("/", "\\")


@unittest.skipUnless(ZIP, "no Windows zip to test (scripts/package builds it)")
class Windows(GameTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.set_up_wine()
        except BaseException:
            cls.tearDownClass()          # unittest calls it only after a set-up that ended well
            raise

    @classmethod
    def set_up_wine(cls):
        cls.prefix = cls.unix_tmp = cls.unpacked = None
        cls.unpacked = tempfile.mkdtemp(prefix="blockwell-zip-")
        with zipfile.ZipFile(ZIP) as z:
            z.extractall(cls.unpacked)
        (top,) = os.listdir(cls.unpacked)
        cls.exe = os.path.join(cls.unpacked, top, "blockwell.exe")
        made = os.environ.get("BLOCKWELL_WINE_PREFIX", "")
        copied = made and os.path.isdir(made)
        # a copy goes beside the one it is made from, whose DLLs it shares:
        # a /tmp of its own filesystem (a tmpfs, as on Debian 13) takes no
        # second names
        cls.prefix = tempfile.mkdtemp(prefix="blockwell-wine-", dir=os.path.dirname(made) if copied else None)
        cls.unix_tmp = tempfile.mkdtemp(prefix="blockwell-wine-unix-")
        cls.wine_env = dict(WINE_ENV, WINEPREFIX=cls.prefix, **unix_folders(cls.unix_tmp))
        if copied:
            # a copy of the one ctest's fixture made, its wineserver our own;
            # the system's DLLs, 1.2 GB that no game writes, as second names
            # where the filesystem takes them
            def copy(source, target):
                dlls = "/drive_c/windows/system32/" in source or "/drive_c/windows/syswow64/" in source
                if dlls:
                    try:
                        return os.link(source, target)
                    except OSError:
                        pass
                return shutil.copy2(source, target)
            shutil.copytree(made, cls.prefix, symlinks=True, dirs_exist_ok=True, copy_function=copy)
        else:
            boot_prefix(cls.prefix, cls.x.display, cls.wine_env)
        cls.profile = os.path.join(cls.prefix, "drive_c", "users", USER)
        cls.appdata = os.path.join(cls.profile, "AppData", "Roaming")
        cls.temp_value = registry_temp(cls.prefix)
        cls.temp = unix_path(cls.prefix, cls.temp_value)
        cls.helper_exe = None
        if MINGW:
            cls.helper_exe = os.path.join(cls.unpacked, "wine_helper.exe")
            subprocess.run([MINGW, "-O2", "-municode", "-o", cls.helper_exe, HELPER_SOURCE], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        if cls.prefix and getattr(cls, "wine_env", None):
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, **cls.wine_env))
            subprocess.run(["wineserver", "-w"], env=dict(os.environ, **cls.wine_env), timeout=60)
            forget_server(cls.prefix)
        for folder in (cls.prefix, cls.unix_tmp, cls.unpacked):
            if folder:
                shutil.rmtree(folder, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        self.assertTrue(os.path.isdir(self.profile), "no profile named %s" % USER)
        self.own = os.path.join(self.appdata, "Blockwell", "allegro.cfg")
        shutil.rmtree(os.path.dirname(self.own), ignore_errors=True)
        os.makedirs(self.temp, exist_ok=True)
        self.temp_before = sorted(os.listdir(self.temp))

    def tearDown(self):
        # nothing of the game's goes into TEMP, whatever happened
        self.assertEqual(sorted(os.listdir(self.temp)), self.temp_before)

    def game(self, read_only=False, env=None, **kw):
        g = super().game(binary=self.exe, exe_name="blockwell.exe", wrapper=["wine"],
                         env=dict(self.wine_env, **(env or {})), **kw)
        if read_only:
            g.namespace = self.read_only(g.dir)
        return g

    @staticmethod
    def read_only(folder):
        """a namespace script mounting the folder read-only; the prefix's
        wineserver, which does some of a game's file work, must start in
        that namespace too"""
        return 'mount --bind -o ro "%s" "%s"\nwineserver -k 2>/dev/null || true' % (folder, folder)

    def wine(self, *args):
        subprocess.run(["wine", *args], env=dict(os.environ, DISPLAY=self.x.display, **self.wine_env),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True, timeout=60)

    def helper(self, *args):
        """the other program, run to its end: its output"""
        if not self.helper_exe:
            self.skipTest("no MinGW-w64 to build the other program with")
        r = subprocess.run(["wine", self.helper_exe, *args], env=dict(os.environ, DISPLAY=self.x.display, **self.wine_env),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def hold(self, path, share, ms, writing=False):
        """another program opens path for reading (and writing, if asked)
        with that sharing ("r", "w", "d" together, or "-" for none) and
        holds it ms milliseconds; returns once it holds it"""
        if not self.helper_exe:
            self.skipTest("no MinGW-w64 to build the other program with")
        ready = path + ".held"
        p = subprocess.Popen(["wine", self.helper_exe, "hold-writing" if writing else "hold", windows(path), share,
                              str(ms), windows(ready)],
                             env=dict(os.environ, DISPLAY=self.x.display, **self.wine_env),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        deadline = time.time() + 30
        while not os.path.exists(ready):
            self.assertIsNone(p.poll(), "the other program could not open %s" % path)
            self.assertLess(time.time(), deadline, "the other program never held %s" % path)
            time.sleep(0.05)
        os.remove(ready)
        return p

    def attributes(self, path, value=None):
        return int(self.helper("attributes", windows(path), *([] if value is None else ["%x" % value])), 16)

    def faulty_game(self, **kw):
        """a game whose Wine process has the fault library preloaded: the
        FAULT_* variables put into g.env say what it does, g.injected() what
        it did"""
        if not os.path.isfile(FAULTS32):
            self.skipTest("no 32-bit fault library %s: tests/CMakeLists.txt builds it with gcc-i686-linux-gnu "
                          "and libc6-dev-i386-cross, or with gcc-multilib" % FAULTS32)
        if not os.path.isfile(C_LIBRARY_64):
            self.skipTest("no %s for Wine's 64-bit processes to preload" % C_LIBRARY_64)
        g = self.game(**kw)
        # Wine's own 64-bit processes (the wineserver, services.exe...)
        # inherit the preload: through the loader's $LIB each takes one of
        # its own kind, the 64-bit ones the C library they load anyway, so
        # that none says on standard error that it cannot take the other
        for arch, lib in (("i386-linux-gnu", FAULTS32), ("x86_64-linux-gnu", C_LIBRARY_64)):
            os.makedirs(os.path.join(g.base, "lib", arch))
            os.symlink(lib, os.path.join(g.base, "lib", arch, "faults.so"))
        g.env["LD_PRELOAD"] = os.path.join(g.base, "$LIB", "faults.so")
        g.mark = os.path.join(g.base, "injected.txt")
        open(g.mark, "w").close()
        g.env["FAULT_MARK"] = g.mark
        return g

    @staticmethod
    def second_name(g):
        """a hard link to the game's file in another folder: the file is no
        longer the game's to replace, and is written in place"""
        other = os.path.join(g.base, "synced", "allegro.cfg")
        os.makedirs(os.path.dirname(other))
        os.link(g.cfg, other)
        return other

    @staticmethod
    def said(g):
        """the game's own lines on standard error (Wine may add its own)"""
        return [line for line in g.stderr().splitlines() if line.startswith("blockwell:")]

    @staticmethod
    def left_in(g):
        """what is in the game's folder, but the test's own files"""
        return sorted(f for f in os.listdir(g.dir) if not f.startswith("stderr-"))

    def first_picture(self, g, best):
        g.wait_window(timeout=60)
        return g.until(lambda s: s.mask(0, 0, 288, 16) == status_mask("Lines: 0 Score: 0 / %d" % best)
                       and s.falling()[1] is not None, timeout=30, what="the first picture")

    def play_and_score(self, g, best):
        """the first picture with that best score, then Down held until the
        game scores more (the best it ends with is g.final_best)"""
        self.first_picture(g.start(), best)
        for _ in range(5):
            if g.scored() > best:
                break

    def test_window_keys_game_over_and_best_score(self):
        g = self.game(config="[s]\r\nh   =   321\r\n").start()
        s = self.first_picture(g, 321)

        for sy in range(5, 22):                       # walls below the preview, and the floor
            for c in list(range(4)) + list(range(14, 18)):
                self.assertEqual(s.cell(c, sy), 8, "wall cell %d,%d" % (c, sy))
        for c in range(4, 14):
            self.assertEqual(s.cell(c, 21), 8, "floor cell %d" % c)
        cells, kind = s.falling()
        self.assertEqual(shape(cells), shape(SPAWN_CELLS[kind]))
        self.assertEqual(min(c for c, _ in cells), 7 + min(c for c, _ in SPAWN_CELLS[kind]))

        left = min(c for c, _ in cells)
        g.press_until(["Left"], lambda s: s.falling()[0] and min(c for c, _ in s.falling()[0]) < left,
                      "a move left")

        self.assertEqual(g.finish(), 0)
        self.assertEqual(g.config_bytes(), b"[s]\r\nh   =   321\r\n")    # read, and kept as it was

    def game_over_shows_every_time_untouched(self, runs):
        """nothing but the game itself touches the window: no mouse move,
        no other window over it"""
        for run in runs:
            with self.subTest(run=run):
                g = self.game(config="[s]\nh = 7\n").start()
                try:
                    self.first_picture(g, 7)
                    g.game_over()
                    self.assertEqual(g.end_with_key(), 0)
                finally:
                    g.close()          # a window left open would be found by the next run

    # the runs in two halves, two ctest entries side by side
    def test_game_over_shows_every_time_untouched(self):
        self.game_over_shows_every_time_untouched(range(GAME_OVER_RUNS // 2))

    def test_game_over_shows_every_time_untouched_later_runs(self):
        self.game_over_shows_every_time_untouched(range(GAME_OVER_RUNS // 2, GAME_OVER_RUNS))

    def test_any_folder_name_keeps_the_score(self):
        """the user is Jürgen in all of these; the game's own folder plain,
        in Japanese, in Greek, and with a space at the end of its name"""
        for folder in ("blockwell", "\u30b2\u30fc\u30e0", "\u03a0\u03b1\u03b9\u03c7\u03bd\u03af\u03b4\u03b9\u03b1",
                       "blockwell "):
            with self.subTest(folder=folder):
                g = self.game(folder=folder, config="[s]\r\nh = 1\r\n")
                self.play_and_score(g, 1)
                self.assertEqual(g.finish(), 0, g.stderr())
                self.assertEqual(g.config_bytes(), b"[s]\r\nh = %d\r\n" % g.final_best)
                # no lock file, no new file: nothing of the game's but the score
                self.assertEqual(self.left_in(g), ["allegro.cfg", "blockwell.exe"])

    def test_a_game_folder_named_like_a_device_keeps_the_score_in_appdata(self):
        """CON, COM1, aux.txt and "NUL " (a space after it): Windows opens
        the device for such a name, so no score is kept in such a folder.
        Wine makes and reaches each of them; the game starts, says once why
        its folder keeps no score, and keeps it in APPDATA"""
        for folder in ("CON", "COM1", "aux.txt", "NUL "):
            with self.subTest(folder=folder):
                shutil.rmtree(os.path.dirname(self.own), ignore_errors=True)
                g = self.game(folder=folder)
                try:
                    self.play_and_score(g, 0)
                    self.assertEqual(g.finish(), 0, g.stderr())
                    self.assertEqual(len(self.said(g)), 1, g.stderr())
                    self.assertRegex(self.said(g)[0], r"^blockwell: cannot read the best score in .*allegro\.cfg: "
                                                      r"its folder has a name Windows keeps for a device$")
                    self.assertEqual(self.left_in(g), ["blockwell.exe"])
                    self.assertEqual(g.config_bytes(self.own), b"[s]\r\nh = %d\r\n" % g.final_best)
                finally:
                    g.close()

    def temp_changes_nothing(self, temp, unwritable=None):
        self.wine("reg", "add", "HKCU\\Environment", "/v", "TEMP", "/d", temp, "/f")
        self.addCleanup(self.wine, "reg", "add", "HKCU\\Environment", "/v", "TEMP", "/d", self.temp_value, "/f")
        g = self.game(config="[s]\r\nh = 1\r\n")
        if unwritable:
            g.namespace = self.read_only(unwritable)
        self.play_and_score(g, 1)
        self.assertEqual(g.finish(), 0, g.stderr())
        self.assertEqual(g.config_bytes(), b"[s]\r\nh = %d\r\n" % g.final_best)

    def test_temp_missing_changes_nothing(self):
        self.temp_changes_nothing("C:\\nowhere")

    @needs_private_mounts
    def test_temp_not_writable_changes_nothing(self):
        unwritable = os.path.join(self.profile, "ReadOnlyTemp")
        os.makedirs(unwritable, exist_ok=True)
        self.temp_changes_nothing("C:\\users\\%s\\ReadOnlyTemp" % USER, unwritable)
        self.assertEqual(os.listdir(unwritable), [])

    @needs_private_mounts
    def test_a_game_folder_that_cannot_be_written_keeps_the_score_in_appdata(self):
        """APPDATA as Wine names it, and by its Z: path (as a folder
        redirected to another drive letter is), where a save killed on the
        way left its new file: the score is kept there, the leftover gone,
        and read back by the next game"""
        for appdata in ("as_named", "z_path"):
            with self.subTest(appdata):
                shutil.rmtree(os.path.dirname(self.own), ignore_errors=True)
                os.makedirs(os.path.dirname(self.own))
                with open(self.own + ".new", "wb") as f:
                    f.write(b"[s]\r\nh = 99999\r\n")
                if appdata == "z_path":
                    self.shell_folder("AppData", windows(self.appdata), "%USERPROFILE%\\AppData\\Roaming")
                first = self.game(config="[s]\r\nh = 1\r\n", read_only=True)
                self.play_and_score(first, 1)
                self.assertEqual(first.finish(), 0, first.stderr())
                self.assertEqual(self.said(first), [])
                self.assertEqual(first.config_bytes(), b"[s]\r\nh = 1\r\n")
                self.assertEqual(first.config_bytes(self.own), b"[s]\r\nh = %d\r\n" % first.final_best)
                self.assertEqual(os.listdir(os.path.dirname(self.own)), ["allegro.cfg"])

                again = self.game(beside=first, read_only=True)
                self.first_picture(again.start(), first.final_best)     # shown on the next run
                self.assertEqual(again.finish(), 0)
                self.assertEqual(self.said(again), [])

    def shell_folder(self, name, path, default):
        """one of the user's folders (User Shell Folders) put elsewhere for
        this test, as a folder redirection does"""
        key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
        self.wine("reg", "add", key, "/v", name, "/t", "REG_EXPAND_SZ", "/d", path, "/f")
        self.addCleanup(self.wine, "reg", "add", key, "/v", name, "/t", "REG_EXPAND_SZ", "/d", default, "/f")

    def test_notepads_files_keep_every_byte(self):
        """UTF-8 with a byte-order mark: only the digits change; UTF-16
        ("Unicode"), with its mark or without one (little-endian, as an
        editor or a script may write it): read, never written, the score
        kept in APPDATA, and that said"""
        utf8 = b"\xef\xbb\xbf[other]\r\nname = J\xc3\xbcrgen\r\n[s]\r\nh = 1\r\n"
        for name, text, best in (
                ("utf8_with_mark", utf8, 1),
                ("utf16_with_mark", "[other]\r\nname = J\u00fcrgen\r\n[s]\r\nh = 2\r\n".encode("utf-16"), 2),
                ("utf16_without_mark", "[s]\r\nh = 12\r\n".encode("utf-16-le"), 12)):
            with self.subTest(name):
                shutil.rmtree(os.path.dirname(self.own), ignore_errors=True)
                g = self.game(config=text)
                try:
                    self.play_and_score(g, best)
                    self.assertEqual(g.finish(), 0, g.stderr())
                    if name == "utf8_with_mark":
                        self.assertEqual(g.config_bytes(), utf8.replace(b"h = 1", b"h = %d" % g.final_best))
                        self.assertEqual(self.said(g), [])
                        continue
                    self.assertEqual(g.config_bytes(), text)
                    self.assertEqual(g.config_bytes(self.own), b"[s]\r\nh = %d\r\n" % g.final_best)
                    self.assertEqual(len(self.said(g)), 1, g.stderr())
                    self.assertRegex(self.said(g)[0], r"^blockwell: the best score is kept in .*\\Blockwell\\allegro\.cfg: "
                                                      r".*allegro\.cfg cannot keep it: it is UTF-16 text, which the "
                                                      r"game does not change$")
                finally:
                    g.close()

    def test_a_file_too_large_for_a_score_file_is_left_alone(self):
        """allegro.cfg beside the game holds a score, then a hole up to 60
        MiB (a file that large crashed the game under Wine once): the
        window and its first picture come without that score, and the one
        line said at the start is that the file is too large (none says a
        read ran out of time; the limit is the game's to choose, so its
        number is not fixed here); the score goes to APPDATA, the large
        file as it was"""
        g = self.game()
        head = b"[s]\r\nh = 5\r\n"
        with open(g.cfg, "wb") as f:
            f.write(head)
            f.truncate(60 << 20)
        too_large = r"it is larger than \d+ [KM]iB$"
        self.first_picture(g.start(), 0)
        self.assertEqual(len(self.said(g)), 1, g.stderr())
        self.assertRegex(self.said(g)[0], r"^blockwell: cannot read the best score or the game library's settings "
                                          r"in .*allegro\.cfg: " + too_large)
        while g.scored() <= 0:
            pass
        self.assertEqual(g.finish(), 0, g.stderr())
        self.assertEqual(len(self.said(g)), 2, g.stderr())
        self.assertRegex(self.said(g)[1], r"^blockwell: the best score is kept in .*\\Blockwell\\allegro\.cfg: "
                                          r".*allegro\.cfg cannot keep it: " + too_large)
        self.assertEqual(g.config_bytes(self.own), b"[s]\r\nh = %d\r\n" % g.final_best)
        self.assertEqual(os.path.getsize(g.cfg), 60 << 20)
        with open(g.cfg, "rb") as f:
            self.assertEqual(f.read(len(head) + 4096), head + bytes(4096))
        self.assertEqual(self.left_in(g), ["allegro.cfg", "blockwell.exe", "home"])

    def test_a_killed_game_leaves_nothing_behind(self):
        for moment in ("playing", "game over"):
            with self.subTest(moment):
                g = self.game(config="[s]\r\nh = 2\r\n").start()
                self.first_picture(g, 2)
                if moment == "game over":
                    g.game_over()
                g.proc.send_signal(signal.SIGKILL)
                g.proc.wait(10)
                subprocess.run(["wineserver", "-w"], env=dict(os.environ, **self.wine_env), timeout=30)
                left = [f for f in os.listdir(g.dir) if not f.startswith("stderr-")]
                self.assertEqual(sorted(left), ["allegro.cfg", "blockwell.exe", "home"])
                self.assertEqual(g.config_bytes(), b"[s]\r\nh = 2\r\n")

    @needs_private_mounts
    def test_a_failed_save_is_shown_in_the_window(self):
        """the game's folder cannot be written, and a file stands where
        APPDATA's Blockwell folder would be: it is no folder"""
        os.makedirs(self.appdata, exist_ok=True)
        with open(os.path.join(self.appdata, "Blockwell"), "w") as f:
            f.write("in the way\n")
        self.addCleanup(os.remove, os.path.join(self.appdata, "Blockwell"))
        g = self.game(config="[s]\r\nh = 1\r\n", read_only=True)
        self.play_and_score(g, 1)
        self.assertEqual(g.finish_failing("Not a directory"), 1)
        # the console's own code page shows the ü as it can
        self.assertRegex(g.stderr(), r"(?m)^blockwell: cannot save the best score in C:\\users\\J.+rgen"
                                     r"\\AppData\\Roaming\\Blockwell\\allegro\.cfg: Not a directory$")
        self.assertEqual(g.config_bytes(), b"[s]\r\nh = 1\r\n")

    # An indexer, a sync client or a virus scanner has allegro.cfg open.
    def test_a_file_another_program_holds_at_the_save(self):
        """with every kind of sharing (the replace goes through at once), or
        without delete sharing for longer than a save may wait"""
        self.held_rows((("full_sharing", "save", "rwd", 1500), ("no_delete_sharing", "save", "rw", 15000)))

    def test_a_file_another_program_holds_at_the_start(self):
        """with no sharing, briefly and throughout the start"""
        self.held_rows((("no_sharing_briefly", "start", "-", 1500), ("no_sharing_throughout", "start", "-", 25000)))

    def held_rows(self, rows):
        for name, moment, share, ms in rows:
            with self.subTest(name):
                g = self.game(config="[s]\r\nh = 7\r\n")
                try:
                    self.held(g, moment, share, ms)
                finally:
                    g.close()          # a window left open would be found by the next row

    def held(self, g, moment, share, ms):
        if moment == "start":
            holder = self.hold(g.cfg, share, ms)
            g.start()
            self.first_picture(g, 7 if ms < 5000 else 0)
            if ms >= 5000:
                self.assertRegex(g.stderr(), r"(?m)^blockwell: cannot read the best score or the game library's settings "
                                             r"in .*allegro\.cfg: "
                                             r"the file is in use by another program$")
                holder.kill()
            # a score that could not be read is not lost: 7 stays
            self.assertEqual(g.finish(), 0, g.stderr())
            self.assertEqual(g.config_bytes(), b"[s]\r\nh = 7\r\n")
            return
        g.start()
        self.first_picture(g, 7)
        while g.scored() <= 7:
            pass
        g.game_over()
        holder = self.hold(g.cfg, share, ms)
        g.key("Return")
        if share == "rwd":
            self.assertEqual(g.wait(30), 0, g.stderr())
            self.assertEqual(g.config_bytes(), b"[s]\r\nh = %d\r\n" % g.final_best)
            # Wine's ReplaceFileW moves the old file, still open in the other
            # program, aside (rf*.tmp) and deletes it: it goes when that
            # program lets go, as a file whose deletion is pending does on
            # Windows (seen under Wine 8 and 10)
            holder.wait(30)
            poll(lambda: self.left_in(g) == ["allegro.cfg", "blockwell.exe", "home"], 5)
        else:
            # after the save's 5 s; the reason wraps after "another"
            g.shows_note("the file is in use by another", settle=10)
            self.assertIsNone(holder.poll(), "the other program let go before the save gave up")
            g.key("Return")
            self.assertEqual(g.wait(), 1)
            self.assertRegex(g.stderr(), r"(?m)^blockwell: cannot save the best score in .*allegro\.cfg: "
                                         r"the file is in use by another program$")
            self.assertEqual(g.config_bytes(), b"[s]\r\nh = 7\r\n")
        self.assertEqual(self.left_in(g), ["allegro.cfg", "blockwell.exe", "home"])

    def test_a_file_written_in_place_shares_only_reading(self):
        """a file with a second name is written in place, opened with read
        sharing alone: another program reading it, sharing all, lets the save
        through at once; one writing it, even sharing all, keeps the save out
        (no two programs write it at a time), and after its 5 s the save
        gives up, said, the file as it was"""
        for writing in (False, True):
            with self.subTest("another program writing" if writing else "another program reading"):
                g = self.game(folder="game", config="[s]\r\nh = 7\r\n")
                try:
                    self.written_in_place_while_held(g, writing)
                finally:
                    g.close()

    def written_in_place_while_held(self, g, writing):
        other = self.second_name(g)
        self.first_picture(g.start(), 7)
        while g.scored() <= 7:
            pass
        g.game_over()
        holder = self.hold(g.cfg, "rwd", 15000, writing=writing)
        g.key("Return")
        if writing:
            # after the save's 5 s; the reason wraps after "another"
            g.shows_note("the file is in use by another", settle=10)
            self.assertIsNone(holder.poll(), "the other program let go before the save gave up")
            g.key("Return")
            self.assertEqual(g.wait(), 1)
            self.assertRegex(g.stderr(), r"(?m)^blockwell: cannot save the best score in .*allegro\.cfg: "
                                         r"the file is in use by another program$")
            kept = b"[s]\r\nh = 7\r\n"
        else:
            self.assertEqual(g.wait(30), 0, g.stderr())
            self.assertIsNone(holder.poll(), "the save waited for the reader to let go")
            kept = b"[s]\r\nh = %d\r\n" % g.final_best
        self.assertEqual(g.config_bytes(other), kept)
        self.assertEqual(os.stat(g.cfg).st_ino, os.stat(other).st_ino, "the file was replaced, not written in place")
        self.assertEqual(self.left_in(g), ["allegro.cfg", "blockwell.exe"])

    # What the file is, kept through a save.
    def test_links_kept_through_a_save(self):
        """a second name, a link into another folder: both still lead to
        the file, which holds the new score"""
        self.kept_rows(("hard_link", "symbolic_link"))

    def test_attributes_and_leftovers_through_a_save(self):
        """its hidden and system attributes; a read-only one (the file is
        left alone and the score goes to APPDATA); and a full-size new file
        a killed save left, which the next save removes"""
        self.kept_rows(("hidden_and_system", "read_only", "leftover_new_file"))

    def kept_rows(self, cases):
        for case in cases:
            with self.subTest(case):
                shutil.rmtree(os.path.dirname(self.own), ignore_errors=True)
                g = self.game(folder="game", config="[s]\r\nh = 1\r\n")
                try:
                    self.kept_through_a_save(g, case)
                finally:
                    g.close()

    def kept_through_a_save(self, g, case):
        other = os.path.join(g.base, "synced", "allegro.cfg")
        os.makedirs(os.path.dirname(other))
        if case == "hard_link":
            os.link(g.cfg, other)
        elif case == "symbolic_link":
            os.rename(g.cfg, other)
            os.symlink(os.path.relpath(other, g.dir), g.cfg)
        elif case == "hidden_and_system":
            self.attributes(g.cfg, 0x6)
        elif case == "read_only":
            self.attributes(g.cfg, 0x1)
        else:
            with open(g.cfg + ".new", "wb") as f:
                f.write(b"[s]\r\nh = 99999\r\n" * 1000)
        self.play_and_score(g, 1)
        self.assertEqual(g.finish(), 0, g.stderr())
        saved = b"[s]\r\nh = %d\r\n" % g.final_best
        if case == "hard_link":
            self.assertEqual(os.stat(g.cfg).st_ino, os.stat(other).st_ino)
            self.assertEqual(os.stat(g.cfg).st_nlink, 2)
            self.assertEqual(g.config_bytes(other), saved)
        elif case == "symbolic_link":
            self.assertTrue(os.path.islink(g.cfg))
            self.assertEqual(g.config_bytes(other), saved)
        elif case == "read_only":
            self.assertEqual(g.config_bytes(), b"[s]\r\nh = 1\r\n")
            self.assertEqual(g.config_bytes(self.own), saved)
            self.assertEqual(self.attributes(g.cfg) & 0x1, 0x1)
            self.attributes(g.cfg, 0x80)          # so that the folder can go
            return
        self.assertEqual(g.config_bytes(), saved)
        if case == "hidden_and_system":
            self.assertEqual(self.attributes(g.cfg) & 0x6, 0x6)
        self.assertEqual(self.left_in(g), ["allegro.cfg", "blockwell.exe"])
        self.assertFalse(os.path.exists(self.own))

    def test_wm_quit_ends_the_game_with_a_line(self):
        """posted to the window's thread, while playing and at "Game Over":
        the game ends, said, with status 1, storing nothing"""
        for moment in ("playing", "game over"):
            with self.subTest(moment):
                g = self.game(config="[s]\r\nh = 2\r\n").start()
                try:
                    self.first_picture(g, 2)
                    if moment == "game over":
                        g.game_over()
                    self.helper("quit", "blockwell")
                    self.assertEqual(g.wait(20), 1)
                    self.assertIn("blockwell: the window was closed\n", g.stderr())
                    self.assertEqual(g.config_bytes(), b"[s]\r\nh = 2\r\n")
                finally:
                    g.close()

    def test_ctrl_c_during_a_save_leaves_the_file_whole(self):
        """Ctrl+C (SIGINT, which Wine hands to the console's handlers) while
        the save waits to put its new file in place: the new file goes, the
        old stays as it was.  Closing the console is another console event
        to the same handler; Wine here has no console window to close."""
        g = self.game(config="[s]\r\nh = 3\r\n").start()
        self.first_picture(g, 3)
        while g.scored() <= 3:
            pass
        g.game_over()
        self.hold(g.cfg, "rw", 8000)          # no delete sharing: the replace waits
        g.key("Return")
        deadline = time.time() + 10
        while not os.path.exists(g.cfg + ".new"):
            self.assertIsNone(g.proc.poll(), g.stderr())
            self.assertLess(time.time(), deadline, "the save never made its new file")
            time.sleep(0.02)
        g.proc.send_signal(signal.SIGINT)
        self.assertNotEqual(g.wait(10), 0)
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, **self.wine_env), timeout=30)
        self.assertEqual(self.left_in(g), ["allegro.cfg", "blockwell.exe", "home"])
        self.assertEqual(g.config_bytes(), b"[s]\r\nh = 3\r\n")

    def test_the_session_ending_during_a_save_lets_it_finish(self):
        """the player logs off half a second into a save: Wine's end of the
        session (wineboot --end-session, which sends WM_QUERYENDSESSION and
        WM_ENDSESSION to every window) ends the game, status 1, saying so,
        once the save is done.  Writes slow by 3 s: the file holds the new
        score, no new file left.  A flush that never returns: the game
        ends all the same once the save's bound has passed, the file as it
        was, and that was said (the new file it began stays for the next
        save to remove, as after any disk that gave no answer)"""
        for disk in ("slow", "stuck"):
            with self.subTest(disk):
                g = self.faulty_game(folder="game", config="[s]\r\nh = 7\r\n")
                try:
                    self.session_ends_during_a_save(g, disk)
                finally:
                    g.close()

    def session_ends_during_a_save(self, g, disk):
        g.env.update(FAULT_UNDER=os.path.realpath(g.cfg), **({"FAULT_SLOW_MS": "3000"} if disk == "slow"
                                                             else {"FAULT_HANG": "fsync"}))
        self.play_and_score(g, 7)
        g.game_over()
        g.key("Return")
        g.wait_injected("slowed" if disk == "slow" else "hung", 15, "the save never wrote: %s" % g.stderr())
        time.sleep(0.5)
        self.assertIsNone(g.proc.poll(), "the game ended before the session did: %s" % g.stderr())
        self.wine("wineboot", "--end-session")
        self.assertEqual(g.wait(20), 1)
        if disk == "slow":
            self.assertEqual(self.said(g), ["blockwell: the session is ending"])
            self.assertEqual(g.config_bytes(), b"[s]\r\nh = %d\r\n" % g.final_best)
            self.assertEqual(self.left_in(g), ["allegro.cfg", "blockwell.exe"])
        else:
            self.assertEqual(self.said(g), ["blockwell: cannot save the best score in %s: the disk gave no answer in 5 s"
                                            % windows(g.cfg), "blockwell: the session is ending"])
            self.assertEqual(g.config_bytes(), b"[s]\r\nh = 7\r\n")

    @staticmethod
    def calls(g):
        """the writes and flushes the fault library saw, in order:
        (began or ended, call, thread)"""
        return [tuple(w.split(":")[:3]) for w in g.injected() if w.startswith(("began:", "ended:"))]

    def test_ctrl_c_inside_a_write_in_place_stops_the_save_first(self):
        """Ctrl+C while the save's thread is inside a slow write of a file
        written in place (it has a second name): the handler stops that
        thread before it writes the old bytes back, so no call of the
        save's thread returns after the handler's first write begins, and
        the file is as it was.  Under Wine a suspended thread stops inside
        the call it is in, which then never returns; one that is not stopped
        returns from it a second later.  The file's bytes alone cannot tell:
        the game ends before the save's next write lands."""
        g = self.faulty_game(folder="game", config="[s]\r\nh = 7\r\n")
        other = self.second_name(g)
        g.env.update(FAULT_UNDER=os.path.realpath(g.cfg), FAULT_SLOW_MS="1000", FAULT_CALLS="1")
        self.first_picture(g.start(), 7)
        # two digits: room made at the end, then the changed bytes, two
        # slow writes
        while g.scored() < 10:
            pass
        g.game_over()
        g.key("Return")
        self.assertTrue(poll(lambda: self.calls(g), 15), "the save never wrote: %s" % g.stderr())
        g.proc.send_signal(signal.SIGINT)
        self.assertNotEqual(g.wait(15), 0)
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, **self.wine_env), timeout=30)

        calls = self.calls(g)
        save = calls[0][2]
        handler = next((i for i, (_, _, thread) in enumerate(calls) if thread != save), None)
        self.assertIsNotNone(handler, "the Ctrl+C handler wrote nothing back: %s" % calls)
        before = [how for how, _, thread in calls[:handler] if thread == save]
        self.assertEqual(before.count("began") - before.count("ended"), 1,
                         "the save's thread was not inside a call when the handler began: %s" % calls)
        self.assertEqual([c for c in calls[handler:] if c[2] == save and c[0] == "ended"], [],
                         "the save's thread went on after the handler began its undo: %s" % calls)
        self.assertEqual(g.config_bytes(other), b"[s]\r\nh = 7\r\n")
        self.assertEqual(os.stat(g.cfg).st_ino, os.stat(other).st_ino)
        self.assertEqual(self.left_in(g), ["allegro.cfg", "blockwell.exe"])

    def test_a_disk_call_that_never_returns_holds_neither_start_nor_end(self):
        """the read of the file at the start never returns: the window and
        its first picture come all the same, one line says why no best score
        was read, and the save at the end, which waits no longer for that
        read, fails saying so; a save's flush that never returns: the note
        under "Game Over" and one line say so.  Either way a key ends the
        game, status 1, the file as it was."""
        for call in ("read", "fsync"):
            with self.subTest(call):
                g = self.faulty_game(config="[s]\r\nh = 7\r\n")
                try:
                    self.never_returns(g, call)
                finally:
                    g.close()

    def never_returns(self, g, call):
        g.env.update(FAULT_UNDER=os.path.realpath(g.cfg), FAULT_HANG=call)
        no_answer = "the disk gave no answer in 5 s"
        # the read gave no best score: 0 is shown
        self.play_and_score(g, 0 if call == "read" else 7)
        if call == "read":
            self.assertIn("hung", g.injected())
            self.assertEqual(g.stderr(), "blockwell: cannot read the best score or the game library's settings: %s\n"
                             "blockwell: no sound this time: the sound library would wait on that disk too\n"
                             % no_answer)
        self.assertEqual(g.finish_failing(no_answer, settle=10), 1)
        self.assertIn("hung", g.injected())
        if call == "read":
            self.assertRegex(g.stderr().splitlines()[-1], r"^blockwell: cannot save the best score.*: %s$" % no_answer)
        else:
            self.assertEqual(g.stderr(), "blockwell: cannot save the best score in %s: %s\n" % (windows(g.cfg), no_answer))
        self.assertEqual(g.config_bytes(), b"[s]\r\nh = 7\r\n")

    def test_a_game_started_from_temp_keeps_the_score_in_appdata(self):
        """as Explorer runs a game from inside its zip: TEMP is emptied
        behind the game's back.  Started by the path Wine names it by, and
        by its Z: path, which is not TEMP's but leads there"""
        for started in ("as_named", "z_path"):
            with self.subTest(started):
                shutil.rmtree(os.path.dirname(self.own), ignore_errors=True)
                folder = os.path.join(self.temp, "Temp1_blockwell-1.0.zip", "blockwell-1.0")
                os.makedirs(folder)
                exe = os.path.join(folder, "blockwell.exe")
                shutil.copy(self.exe, exe)
                g = self.game(installed=exe)
                if started == "z_path":
                    g.argv = [windows(exe)]
                try:
                    self.play_and_score(g, 0)
                    self.assertEqual(g.finish(), 0, g.stderr())
                    self.assertEqual(os.listdir(folder), ["blockwell.exe"])
                    self.assertEqual(g.config_bytes(self.own), b"[s]\r\nh = %d\r\n" % g.final_best)
                finally:
                    g.close()
                    shutil.rmtree(os.path.join(self.temp, "Temp1_blockwell-1.0.zip"))

    def test_a_fresh_game_reached_by_another_path_keeps_its_score_beside_itself(self):
        """an unpacked game, no allegro.cfg yet, whose folder Windows finally
        names by another path than the one it was started by: through a
        linked parent folder, by its Z: path though it is on C:, and on
        Wine's Desktop, a link into the Unix home.  Every game keeps its
        score beside itself, and nothing is said"""
        for case in ("linked_parent", "z_path", "desktop"):
            with self.subTest(case):
                exe, argv = self.reached_another_way(case)
                best = 0
                for run in ("first", "next"):
                    g = self.game(installed=exe)
                    g.argv = [argv]
                    try:
                        self.play_and_score(g, best)
                        self.assertEqual(g.finish(), 0, g.stderr())
                        self.assertEqual(self.said(g), [], run)
                    finally:
                        g.close()
                    best = g.final_best
                    self.assertEqual(g.config_bytes(), b"[s]\r\nh = %d\r\n" % best, run)
                    self.assertEqual(sorted(os.listdir(os.path.dirname(exe))), ["allegro.cfg", "blockwell.exe"], run)
                    self.assertFalse(os.path.exists(self.own), run)

    def reached_another_way(self, case):
        """(where the unpacked game is, the path it is started by)"""
        place = tempfile.mkdtemp(prefix="blockwell-e2e-")
        self.addCleanup(shutil.rmtree, place)
        if case == "linked_parent":
            os.makedirs(os.path.join(place, "real", "blockwell"))
            os.symlink("real", os.path.join(place, "linked"))
            exe = os.path.join(place, "real", "blockwell", "blockwell.exe")
            started = os.path.join(place, "linked", "blockwell", "blockwell.exe")
        elif case == "z_path":
            folder = os.path.join(self.prefix, "drive_c", "Games", "blockwell")
            os.makedirs(folder)
            self.addCleanup(shutil.rmtree, os.path.dirname(folder))
            exe = os.path.join(folder, "blockwell.exe")
            started = windows(exe)
        else:
            desktop = os.path.join(self.profile, "Desktop")
            if not os.path.islink(desktop):
                self.skipTest("Wine's Desktop is no link in this prefix")
            # the link led into the home of whoever made the prefix: for
            # this test, into a folder of its own
            home = os.readlink(desktop)
            os.remove(desktop)
            os.symlink(place, desktop)
            self.addCleanup(lambda: (os.remove(desktop), os.symlink(home, desktop)))
            os.makedirs(os.path.join(place, "blockwell"))
            exe = os.path.join(place, "blockwell", "blockwell.exe")
            started = "C:\\users\\%s\\Desktop\\blockwell\\blockwell.exe" % USER
        shutil.copy(self.exe, exe)
        return exe, started

    @needs_private_mounts
    def test_a_full_game_folder_keeps_the_score_in_appdata(self):
        """the game's folder a small filesystem with no room left"""
        g = self.game(config="[s]\r\nh = 1\r\n")
        g.namespace = ('s=$(mktemp -d)\ncp -a "{d}/." "$s"\nmount -t tmpfs -o size=2m tmpfs "{d}"\n'
                       'cp -a "$s/." "{d}"\nrm -rf "$s"\nhead -c 4m /dev/zero >"{d}/filler" 2>/dev/null || true\n'
                       'wineserver -k 2>/dev/null || true').format(d=g.dir)
        self.play_and_score(g, 1)
        self.assertEqual(g.finish(), 0, g.stderr())
        self.assertRegex(g.stderr(), r"(?m)^blockwell: the best score is kept in C:\\users\\.*\\Blockwell\\allegro\.cfg: "
                                     r".*allegro\.cfg cannot keep it: No space left on device$")
        self.assertEqual(g.config_bytes(self.own), b"[s]\r\nh = %d\r\n" % g.final_best)

    @needs_private_mounts
    def test_a_folder_that_takes_no_new_file_has_its_file_written_in_place(self):
        """%ALLEGRO% names a read-only folder whose allegro.cfg can be
        written (bind-mounted writable on top)"""
        g = self.game()
        shared = os.path.join(g.base, "shared")
        real = os.path.join(g.base, "real.cfg")
        os.makedirs(shared)
        with open(real, "wb") as f:
            f.write(b"# the team's\r\n[s]\r\nh = 1\r\n")
        open(os.path.join(shared, "allegro.cfg"), "w").close()
        g.env["ALLEGRO"] = windows(shared)
        g.namespace = ('mount --bind "{s}" "{s}"\nmount -o remount,bind,ro "{s}"\nmount --bind "{r}" "{s}/allegro.cfg"\n'
                       'wineserver -k 2>/dev/null || true').format(s=shared, r=real)
        self.play_and_score(g, 1)
        self.assertEqual(g.finish(), 0, g.stderr())
        self.assertEqual(g.config_bytes(real), b"# the team's\r\n[s]\r\nh = %d\r\n" % g.final_best)
        self.assertEqual(os.listdir(shared), ["allegro.cfg"])
        self.assertFalse(os.path.exists(self.own))

    def test_a_start_up_failure_waits_for_its_message_box(self):
        """no DirectInput, so no keyboard: the line, and the "Blockwell" box,
        which the game waits on; status 1 once it is answered"""
        g = self.game(env={"WINEDLLOVERRIDES": self.wine_env["WINEDLLOVERRIDES"] + ";dinput=d"}).start()
        deadline, box = time.time() + 60, None
        while not box:
            self.assertIsNone(g.proc.poll(), "the game ended without its message box: " + g.stderr())
            self.assertLess(time.time(), deadline, "no message box")
            # xdotool's search ignores case, and the game's window is "blockwell"
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^blockwell$"], env=g.env,
                                   capture_output=True, text=True).stdout.split()
            box = next((w for w in found if subprocess.run(["xdotool", "getwindowname", w], env=g.env,
                                                           capture_output=True, text=True).stdout == "Blockwell\n"),
                       None)
            time.sleep(0.1)
        time.sleep(1)
        self.assertIsNone(g.proc.poll(), "the game did not wait for its message box")
        subprocess.run(["xdotool", "windowfocus", "--sync", box], env=g.env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=g.env, check=True)
        self.assertEqual(g.wait(30), 1)
        self.assertIn("blockwell: cannot install the keyboard", g.stderr())
        self.assertFalse(os.path.exists(g.cfg))


if __name__ == "__main__":
    unittest.main()
