"""The Windows build, blockwell.exe, under Wine in a private Xvfb: the same
window, keys and best score as on Linux, through the library's GDI driver.

Wine gets a prefix of its own, made for this test and removed afterwards,
and only that prefix's wineserver is stopped.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import SPAWN_CELLS, GameTest, shape, status_mask

EXE = os.environ.get("BLOCKWELL_EXE", "")


@unittest.skipUnless(EXE, "no blockwell.exe to test (scripts/windows builds it)")
class Windows(GameTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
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
        super().tearDownClass()

    def game(self, **kw):
        return super().game(binary=EXE, exe_name="blockwell.exe", wrapper=["wine"], env=self.wine_env,
                            nudge=True, **kw)

    def test_window_keys_game_over_and_best_score(self):
        g = self.game(config="[s]\nh   =   321\n").start()
        g.wait_window(timeout=60)
        s = g.until(lambda s: s.mask(0, 0, 288, 16) == status_mask("Lines: 0 Score: 0 / 321")
                    and s.falling()[1] is not None, timeout=30, what="the first picture")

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


if __name__ == "__main__":
    unittest.main()
