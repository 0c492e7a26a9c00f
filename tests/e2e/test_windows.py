"""The Windows build, as players get it: blockwell.exe from the unpacked
zip, under Wine in a private Xvfb.  The same window, keys and best score as
on Linux, through the library's GDI driver; and the players' own
situations: a user named Jürgen (so a profile, APPDATA and TEMP under a
non-ASCII name), game folders named in scripts outside the ANSI code
page, a game folder that cannot be written (as under Program Files), TEMP
missing or not writable, Notepad's byte-order mark and UTF-16 files, a
killed game, and a save that fails.

Wine gets a prefix of its own, made for this test and removed afterwards,
and only that prefix's wineserver is stopped.  A folder that cannot be
written is a read-only mount in a private mount namespace, since root
writes through any permission bits; so those tests need root, and an
ordinary user's run skips them.  Making a prefix takes most of a minute:
under ctest a fixture makes one, and each entry plays in a copy.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
import zipfile

from harness import SPAWN_CELLS, GameTest, Xvfb, needs_private_mounts, shape, status_mask

ZIP = os.environ.get("BLOCKWELL_ZIP", "")
GAME_OVER_RUNS = 10
USER = "J\u00fcrgen"


WINE_ENV = {
    "WINEDEBUG": "-all",
    # no Mono or Gecko prompts, and no ALSA messages from Wine's sound
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winealsa.drv=d",
    # the Windows user's name, and so their profile's
    "USER": USER,
    "LOGNAME": USER,
    # Wine reads Unix file names in the locale's encoding
    "LANG": "C.UTF-8",
}


def boot_prefix(prefix, display):
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, **WINE_ENV)
    subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=240)
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=120)


def make_prefix():
    """ctest's fixture: a fresh prefix at BLOCKWELL_WINE_PREFIX, made once
    for the entries, which each play in a copy of it"""
    where = os.environ["BLOCKWELL_WINE_PREFIX"]
    shutil.rmtree(where, ignore_errors=True)
    x = Xvfb()
    try:
        boot_prefix(where, x.display)
    finally:
        x.stop()
    if not os.path.isdir(os.path.join(where, "drive_c", "users", USER)):
        raise SystemExit("wineboot made no profile named %s in %s" % (USER, where))
    print("made the Wine prefix %s" % where)


@unittest.skipUnless(ZIP, "no Windows zip to test (scripts/package builds it)")
class Windows(GameTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.unpacked = tempfile.mkdtemp(prefix="blockwell-zip-")
        with zipfile.ZipFile(ZIP) as z:
            z.extractall(cls.unpacked)
        (top,) = os.listdir(cls.unpacked)
        cls.exe = os.path.join(cls.unpacked, top, "blockwell.exe")
        cls.prefix = tempfile.mkdtemp(prefix="blockwell-wine-")
        cls.wine_env = dict(WINE_ENV, WINEPREFIX=cls.prefix)
        made = os.environ.get("BLOCKWELL_WINE_PREFIX", "")
        if made and os.path.isdir(made):
            # a copy of the one ctest's fixture made, its wineserver our own
            shutil.copytree(made, cls.prefix, symlinks=True, dirs_exist_ok=True)
        else:
            boot_prefix(cls.prefix, cls.x.display)
        cls.profile = os.path.join(cls.prefix, "drive_c", "users", USER)
        cls.appdata = os.path.join(cls.profile, "AppData", "Roaming")
        cls.temp = os.path.join(cls.profile, "Temp")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=cls.prefix))
        shutil.rmtree(cls.prefix, ignore_errors=True)
        shutil.rmtree(cls.unpacked, ignore_errors=True)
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

    def game(self, read_only=False, **kw):
        g = super().game(binary=self.exe, exe_name="blockwell.exe", wrapper=["wine"], env=self.wine_env, **kw)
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
                    g.key("Return")
                    self.assertEqual(g.wait(), 0)
                finally:
                    g.close()          # a window left open would be found by the next run

    # the runs in two halves, two ctest entries side by side
    def test_game_over_shows_every_time_untouched(self):
        self.game_over_shows_every_time_untouched(range(GAME_OVER_RUNS // 2))

    def test_game_over_shows_every_time_untouched_later_runs(self):
        self.game_over_shows_every_time_untouched(range(GAME_OVER_RUNS // 2, GAME_OVER_RUNS))

    def test_any_folder_name_keeps_the_score(self):
        """the user is Jürgen in all of these; the game's own folder plain,
        in Japanese and in Greek"""
        for folder in ("blockwell", "\u30b2\u30fc\u30e0", "\u03a0\u03b1\u03b9\u03c7\u03bd\u03af\u03b4\u03b9\u03b1"):
            with self.subTest(folder=folder):
                g = self.game(folder=folder, config="[s]\r\nh = 1\r\n")
                self.play_and_score(g, 1)
                self.assertEqual(g.finish(), 0, g.stderr())
                self.assertEqual(g.config_bytes(), b"[s]\r\nh = %d\r\n" % g.final_best)

    def temp_changes_nothing(self, temp, unwritable=None):
        self.wine("reg", "add", "HKCU\\Environment", "/v", "TEMP", "/d", temp, "/f")
        self.addCleanup(self.wine, "reg", "add", "HKCU\\Environment", "/v", "TEMP", "/d",
                        "%USERPROFILE%\\Temp", "/t", "REG_EXPAND_SZ", "/f")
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
        first = self.game(config="[s]\r\nh = 1\r\n", read_only=True)
        self.play_and_score(first, 1)
        self.assertEqual(first.finish(), 0, first.stderr())
        self.assertEqual(first.config_bytes(), b"[s]\r\nh = 1\r\n")
        with open(self.own, "rb") as f:
            self.assertEqual(f.read(), b"[s]\r\nh = %d\r\n" % first.final_best)

        again = self.game(beside=first, read_only=True)
        self.first_picture(again.start(), first.final_best)     # shown on the next run
        self.assertEqual(again.finish(), 0)

    def test_notepads_files_keep_every_byte(self):
        """UTF-8 with a byte-order mark: only the digits change; UTF-16
        ("Unicode"): read, never replaced, the score kept in APPDATA"""
        bom = b"\xef\xbb\xbf[other]\r\nname = J\xc3\xbcrgen\r\n[s]\r\nh = 1\r\n"
        g = self.game(config=bom)
        self.play_and_score(g, 1)
        self.assertEqual(g.finish(), 0, g.stderr())
        self.assertEqual(g.config_bytes(), bom.replace(b"h = 1", b"h = %d" % g.final_best))

        utf16 = "[other]\r\nname = J\u00fcrgen\r\n[s]\r\nh = 40\r\n".encode("utf-16")
        g = self.game(config=utf16)
        self.first_picture(g.start(), 40)
        self.assertEqual(g.finish(), 0, g.stderr())
        self.assertEqual(g.config_bytes(), utf16)
        with open(self.own, "rb") as f:
            self.assertEqual(f.read(), b"[s]\r\nh = 40\r\n")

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
        APPDATA's Blockwell folder would be"""
        os.makedirs(self.appdata, exist_ok=True)
        with open(os.path.join(self.appdata, "Blockwell"), "w") as f:
            f.write("in the way\n")
        self.addCleanup(os.remove, os.path.join(self.appdata, "Blockwell"))
        g = self.game(config="[s]\r\nh = 1\r\n", read_only=True)
        self.play_and_score(g, 1)
        self.assertEqual(g.finish_failing("No such file or directory"), 1)
        # the console's own code page shows the ü as it can
        self.assertRegex(g.stderr(), r"(?m)^blockwell: cannot save the best score in C:\\users\\J.+rgen"
                                     r"\\AppData\\Roaming\\Blockwell\\allegro\.cfg: No such file or directory$")
        self.assertEqual(g.config_bytes(), b"[s]\r\nh = 1\r\n")


if __name__ == "__main__":
    unittest.main()
