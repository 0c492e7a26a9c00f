"""The window, the well, the first piece, game over and the best score,
seen from outside the real binary."""
import os
import re
import unittest

from harness import SPAWN_CELLS, GameTest, status_mask, tool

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


if __name__ == "__main__":
    unittest.main()
