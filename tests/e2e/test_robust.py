"""What players' machines and files do to the game: odd configuration
files, read-only places, a kill at the wrong moment, no sound device, and a
run under valgrind."""
import os
import re
import signal
import unittest

from harness import GameTest, status_mask

OTHERS = """# best scores, kept by the game
[graphics]
depth = 8

[s]
# the best score
h = 77
q = 5
[zz]
y = 2
"""

# file content (None: no file), best score the game shows, file read-only, folder read-only
CONFIGS = [
    ("no_file",           None,                     0,          False, False),
    ("no_section_s",      "[t]\nh = 9\n",           0,          False, False),
    ("letters",           "[s]\nh = abc\n",         0,          False, False),
    ("negative",          "[s]\nh = -5\n",          0,          False, False),   # raised to the score
    ("trailing_letters",  "[s]\nh = 12abc\n",       12,         False, False),
    ("empty_value",       "[s]\nh =\n",             0,          False, False),
    ("too_large",         "[s]\nh = 99999999999\n", 1215752191, False, False),   # the library wraps it
    ("among_others",      OTHERS,                   77,         False, False),
    ("read_only_file",    "[s]\nh   =   42\n",      42,         True,  False),   # a rewrite would respace it
    ("read_only_folder",  None,                     0,          False, True),
]


def entries(text):
    """every section, key and # comment of a configuration file, spacing
    aside, but for the best score itself"""
    out = []
    section = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
            out.append(line)
        elif line.startswith("#"):
            out.append(line)
        elif "=" in line:
            k, v = (part.strip() for part in line.split("=", 1))
            if (section, k) != ("[s]", "h"):
                out.append("%s = %s" % (k, v))
    return out


class Robust(GameTest):

    def test_configuration_files(self):
        for name, text, shown, ro_file, ro_folder in CONFIGS:
            with self.subTest(name):
                g = self.game(config=text, speed=4, as_nobody=ro_file or ro_folder)
                if ro_file:
                    os.chmod(g.cfg, 0o444)
                if ro_folder:
                    os.chmod(g.dir, 0o555)
                g.start()
                g.wait_window()
                g.until(lambda s: s.mask(0, 0, 288, 16) == status_mask("Lines: 0 Score: 0 / %d" % shown),
                        what="the best score %d" % shown)
                self.assertEqual(g.finish(), 0)

                if ro_folder:
                    self.assertFalse(os.path.exists(g.cfg))
                    continue
                after = g.config()
                if ro_file:
                    self.assertEqual(after, text)
                    continue
                stored = re.findall(r"^\[s\]\n(?:(?!\[).*\n)*?h = (-?\d+)$", after, re.M)
                self.assertEqual(len(stored), 1, after)
                self.assertGreaterEqual(int(stored[0]), shown)
                for e in entries(text or ""):
                    self.assertIn(e, entries(after), after)

    def test_read_only_folder_keeps_the_score_in_the_home_file(self):
        g = self.game(speed=4, as_nobody=True, home_files={".allegrorc": ""})
        os.chmod(g.dir, 0o555)
        g.start()
        g.wait_window()
        g.until(lambda s: s.falling()[0], what="the first piece")
        self.assertEqual(g.finish(), 0)
        self.assertFalse(os.path.exists(g.cfg))
        with open(os.path.join(g.home, ".allegrorc")) as f:
            self.assertEqual(f.read(), "[s]\nh = 0\n")

    def test_kill_before_the_last_key_keeps_the_file(self):
        text = "[s]\nh = 55\n# mine\n; also mine\n"
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                g = self.game(config=text, speed=4).start()
                g.wait_window()
                g.game_over()
                g.proc.send_signal(sig)
                g.wait()
                self.assertEqual(g.config(), text)

    def test_no_sound_device_at_all(self):
        g = self.game(sound=False, speed=4).start()
        g.wait_window()
        g.until(lambda s: s.falling()[0], what="the first piece")
        self.assertEqual(g.finish(), 0)

    @unittest.skipIf(os.environ.get("BLOCKWELL_SANITIZED"), "valgrind cannot run a sanitizer build")
    def test_play_under_valgrind_is_clean(self):
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), "blockwell-valgrind-%d.txt" % os.getpid())
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        g = self.game(wrapper=["valgrind", "--error-exitcode=99", "--track-origins=yes",
                               "--log-file=" + log])
        g.start()
        g.wait_window(timeout=60)
        g.until(lambda s: s.falling()[0], timeout=60, what="the first piece")
        g.hold(["Left", "Down"], 1.0)
        g.hold(["Up"], 0.2)
        g.hold(["Right"], 1.0)
        g.game_over(timeout=60)
        g.key("Return")
        rc = g.wait(timeout=60)
        with open(log) as f:
            report = f.read()
        self.assertEqual(rc, 0, report[-3000:])
        self.assertIn("ERROR SUMMARY: 0 errors", report)


if __name__ == "__main__":
    unittest.main()
