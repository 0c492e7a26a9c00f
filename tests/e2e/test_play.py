"""Playing the real binary: keys move and turn the piece, and a removed row
is heard.

The pieces are made known by fixing the time the game seeds its generator
with (faketime), so a seed can be picked whose first three pieces fill the
bottom row with no key timing to get right: the straight piece stays where
it spawns (columns 7-10), and two pieces with a flat three-cell bottom are
pushed against the left and the right wall (columns 4-6 and 11-13).
"""
import os
import unittest

from harness import GameTest, bursts, read_wav, shape, status_mask, tool

THREE_WIDE = {4, 5, 6}            # kinds whose rotation 0 has a flat 3-cell bottom
SOUND_CFG = "[sound]\nalsa_fragsize = 441\n"   # keeps the capture in step with the clock


def seed_with(pattern, first=1704067200, count=2000):
    for line in tool("piece_sequence", first, count, 3).splitlines():
        seed, *kinds = map(int, line.split())
        if pattern(kinds):
            return seed, kinds
    raise AssertionError("no seed found")


def fills_bottom_row(kinds):
    return sorted(k == 1 for k in kinds) == [False, False, True] and \
        all(k in THREE_WIDE for k in kinds if k != 1)


class Play(GameTest):

    def test_arrow_keys_move_and_turn_the_falling_piece(self):
        seed, kinds = seed_with(lambda k: k[0] in (1, 4, 5, 6))
        g = self.game(seed=seed).start()
        g.wait_window()
        s = g.until(lambda s: s.falling()[1] == kinds[0], what="the first piece")
        cells, _ = s.falling()
        left = min(c for c, _ in cells)
        self.assertEqual(left, 7)

        s = g.press_until(["Left"], lambda s: min(c for c, _ in s.falling()[0]) < left, "a move left")
        cells, _ = s.falling()
        left = min(c for c, _ in cells)
        s = g.press_until(["Right"], lambda s: min(c for c, _ in s.falling()[0]) > left, "a move right")

        flat = shape(s.falling()[0])
        s = g.press_until(["Up"], lambda s: shape(s.falling()[0]) != flat, "a turn")
        self.assertEqual(len(s.falling()[0]), 4)
        self.assertEqual(g.finish(), 0)

    def test_a_removed_row_plays_the_clear_sound(self):
        seed, kinds = seed_with(fills_bottom_row)
        g = self.game(seed=seed, speed=4, capture=True, config=SOUND_CFG).start()
        g.wait_window()
        walls = iter(["Left", "Right"])
        for i, kind in enumerate(kinds):
            g.until(lambda s: s.falling()[1] == kind and s.locked() == 4 * i, what="piece %d" % i)
            if kind != 1:
                g.hold([next(walls)], 0.8)
            if i == 2 and os.environ.get("BLOCKWELL_SCREENSHOT"):
                # the README's picture: the frame whose last piece, against
                # its wall, has fallen to row 12, whatever the machine's
                # timing (the seed makes every piece the same each time)
                s = g.until(lambda s: s.falling()[1] == kind and min(r for _, r in s.falling()[0]) == 12,
                            what="piece 2 in row 12", settle=10)
                s.save_png(os.environ["BLOCKWELL_SCREENSHOT"])
        s = g.until(lambda s: s.mask(0, 0, 288, 16) == status_mask("Lines: 1 Score: 10 / 10"),
                    what="the row removed")
        # what is left of the two three-wide pieces has dropped into row 19
        self.assertEqual(sum(1 <= s.board(19, c) <= 7 for c in range(4, 14)), 2)
        self.assertEqual(s.locked(), 2)
        self.assertEqual(g.finish(), 0)

        rate, left, right = read_wav(g.wav)
        found = bursts(left, rate)
        self.assertEqual(len(found), 1, found)
        self.assertAlmostEqual(found[0][1], 8192 / 35280, delta=0.02)
        self.assertGreater(sum(map(abs, left)), 2 * sum(map(abs, right)), "left of centre")

    def test_a_game_without_a_removed_row_is_silent(self):
        g = self.game(capture=True, config=SOUND_CFG).start()
        g.wait_window()
        g.until(lambda s: s.falling()[0], what="the first piece")
        self.assertEqual(g.finish(), 0)
        rate, left, right = read_wav(g.wav)
        self.assertGreater(len(left), rate // 2, "the sound output ran")
        self.assertEqual(bursts(left, rate) + bursts(right, rate), [])
        self.assertEqual(g.stderr(), "")


if __name__ == "__main__":
    unittest.main()
