"""The Windows build, as players get it: blockwell.exe from the unpacked
zip, under Wine in a private Xvfb.  The same window, keys and best score as
on Linux, through the library's GDI driver.

Wine gets a prefix of its own, made for this test and removed afterwards,
and only that prefix's wineserver is stopped.
"""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from harness import SPAWN_CELLS, GameTest, shape, status_mask

ZIP = os.environ.get("BLOCKWELL_ZIP", "")
GAME_OVER_RUNS = 10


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
        cls.wine_env = {
            "WINEPREFIX": cls.prefix,
            "WINEDEBUG": "-all",
            # no Mono or Gecko prompts, and no ALSA messages from Wine's sound
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winealsa.drv=d",
        }
        env = dict(os.environ, DISPLAY=cls.x.display, **cls.wine_env)
        subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=240)
        subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=cls.prefix))
        shutil.rmtree(cls.prefix, ignore_errors=True)
        shutil.rmtree(cls.unpacked, ignore_errors=True)
        super().tearDownClass()

    def game(self, **kw):
        return super().game(binary=self.exe, exe_name="blockwell.exe", wrapper=["wine"], env=self.wine_env,
                            **kw)

    def first_picture(self, g, best):
        g.wait_window(timeout=60)
        return g.until(lambda s: s.mask(0, 0, 288, 16) == status_mask("Lines: 0 Score: 0 / %d" % best)
                       and s.falling()[1] is not None, timeout=30, what="the first picture")

    def test_window_keys_game_over_and_best_score(self):
        g = self.game(config="[s]\nh   =   321\n").start()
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
        self.assertEqual(g.config(), "[s]\nh = 321\n")      # read, kept, and written back

    def test_game_over_shows_every_time_untouched(self):
        """nothing but the game itself touches the window: no mouse move,
        no other window over it"""
        for run in range(GAME_OVER_RUNS):
            with self.subTest(run=run):
                g = self.game(config="[s]\nh = 7\n").start()
                try:
                    self.first_picture(g, 7)
                    g.game_over()
                    g.key("Return")
                    self.assertEqual(g.wait(), 0)
                finally:
                    g.close()          # a window left open would be found by the next run


if __name__ == "__main__":
    unittest.main()
