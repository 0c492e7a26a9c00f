"""The window, the well, the first piece, game over and the best score,
seen from outside the real binary."""
import os
import re
import subprocess
import unittest

from harness import BIN, SPAWN_CELLS, TOOLS, GameTest, status_mask, tool

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SEED = 1704067200


def first_kinds(seed, n=2):
    return [int(k) for k in tool("piece_sequence", seed, 1, n).split()[1:]]


class Window(GameTest):

    def test_first_picture_then_game_over_and_score_stored(self):
        kind, preview = first_kinds(SEED)
        # a slow clock, so the picture is taken before the first fall
        g = self.game(seed=SEED, speed=0.2).start()
        g.wait_window()
        s = g.until(lambda s: s.mask(0, 0, 288, 16) == status_mask("Lines: 0 Score: 0 / 0"),
                    what="the first picture")

        piece = {(7 + c, r + 1) for c, r in SPAWN_CELLS[kind]}
        shown = {(c, r + 1) for c, r in SPAWN_CELLS[preview]}
        for sy in range(1, 22):
            for c in range(18):
                if (c, sy) in piece:
                    want = 9 + kind
                elif (c, sy) in shown:
                    want = 9 + preview
                elif c < 4 or c >= 14 or sy == 21:
                    want = 8                     # walls and the floor strip
                else:
                    want = 0
                self.assertEqual(s.cell(c, sy), want, "screen cell %d,%d" % (c, sy))

        s = g.game_over()
        for r in range(20):
            for c in range(4, 14):                      # sampled clear of the text
                self.assertEqual(s.board(r, c), 8, "well cell %d,%d" % (c, r))
        self.assertFalse(os.path.exists(g.cfg), "nothing stored before the key")
        g.key("space")
        self.assertEqual(g.wait(), 0)
        self.assertRegex(g.config(), r"\[s\]\nh = 0\n")

    def test_stored_best_score_shows_and_is_kept(self):
        g = self.game(config="[s]\nh = 1234\n").start()
        g.wait_window()
        g.until(lambda s: s.mask(0, 0, 288, 16) == status_mask("Lines: 0 Score: 0 / 1234"),
                what="the status line")
        self.assertEqual(g.finish(), 0)
        self.assertEqual(re.findall(r"^h = (.*)$", g.config(), re.M), ["1234"])

    def test_no_display_is_reported_not_crashed_through(self):
        g = self.game(env={"DISPLAY": ":" + str(os.getpid() % 1000 + 5000)})
        g.start()
        self.assertEqual(g.wait(), 1)
        lines = g.stderr().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(lines[0], "blockwell: cannot start the game library: no display at " + g.env["DISPLAY"])
        self.assertFalse(os.path.exists(g.cfg))

    def test_window_tells_the_desktop_its_class_and_icon(self):
        """the class the desktop entry names, and the game's own icon (not
        the library's picture) both as the icon hint and as _NET_WM_ICON"""
        g = self.game(speed=4).start()
        g.wait_window()
        rgba = subprocess.run(["convert", os.path.join(SOURCE, "data", "icons", "blockwell-48.png"), "-depth", "8",
                               "rgba:-"], capture_output=True, check=True).stdout
        want = ["".join("......" if rgba[i + 3] == 0 else "%02X%02X%02X" % tuple(rgba[i:i + 3])
                        for i in range(4 * 48 * y, 4 * 48 * (y + 1), 4)) for y in range(48)]
        told = subprocess.run([os.path.join(TOOLS, "window_icon"), g.window], env=g.env, capture_output=True,
                              text=True, check=True).stdout.splitlines()
        self.assertEqual(told[0], "class blockwell Blockwell")
        for name in ("hint", "net"):
            at = told.index("%s 48 48" % name)
            self.assertEqual(told[at + 1:at + 49], want, name)
        with open(os.path.join(SOURCE, "data", "io.github.blockwell.blockwell.desktop")) as f:
            self.assertIn("StartupWMClass=Blockwell\n", f.read())
        self.assertEqual(g.finish(), 0)

    def test_help_and_version_answer_without_a_display(self):
        version = subprocess.run([os.path.join(SOURCE, "scripts", "version")], capture_output=True, text=True,
                                 check=True).stdout.strip()
        env = {"PATH": "/usr/bin:/bin"}
        r = subprocess.run([BIN, "--version"], env=env, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "blockwell %s\n" % version, ""))
        r = subprocess.run([BIN, "--help"], env=env, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        for said in ("Usage: blockwell [--help | --version]", "Left, Right", "Escape",
                     "~/.config/blockwell/allegro.cfg"):
            self.assertIn(said, r.stdout)
        # any other argument is ignored: the game starts, and finds no display
        r = subprocess.run([BIN, "--level=9"], env=env, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, "blockwell: cannot start the game library: no display (DISPLAY is not set)\n")


if __name__ == "__main__":
    unittest.main()
