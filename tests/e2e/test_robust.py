"""What players' machines and files do to the game: odd configuration
files, read-only places, a full disk, odd folder names, two copies at once,
signals, a lost display, a stalled sound output, too little memory, and a
run under valgrind."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import BIN, TOOLS, Game, GameTest, Xvfb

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

# a file of 3.7 KB with many sections: today a full disk cut such a file short
LARGE = "".join("[section%02d]\n# note %02d\nkey = %s\n" % (i, i, "v" * 60) for i in range(45)) + "[s]\nh = 640\n"

# file content (None: no file), best score the game shows
CONFIGS = [
    ("no_file",           None,                     0),
    ("no_section_s",      "[t]\nh = 9\n",           0),
    ("letters",           "[s]\nh = abc\n",         0),
    ("negative",          "[s]\nh = -5\n",          0),          # raised to the score
    ("trailing_letters",  "[s]\nh = 12abc\n",       12),
    ("empty_value",       "[s]\nh =\n",             0),
    ("too_large",         "[s]\nh = 99999999999\n", 1215752191),  # the library wraps it
    ("among_others",      OTHERS,                   77),
]

# Where the file is, played as an ordinary user: file content (None: no
# file), the best score it shows, the file's mode, the folder's mode, a full
# disk, and where the score must end up: "file" (kept there), "user" (kept in
# the player's own folder), "said" (the file untouched, one line on standard
# error, status 1)
PLACES = [
    ("writable",                       "[s]\nh = 42\n",     42,  0o644, 0o755, False, "file"),
    ("read_only_file",                 "[s]\nh   =   42\n", 42,  0o444, 0o755, False, "said"),
    ("read_only_file_and_folder",      "[s]\nh = 42\n",     42,  0o444, 0o555, False, "said"),
    ("read_only_folder_writable_file", "[s]\nh = 42\n",     42,  0o666, 0o555, False, "file"),
    ("read_only_folder_no_file",       None,                 0,   None,  0o555, False, "user"),
    ("full_disk",                      LARGE,                640, 0o644, 0o755, True,  "said"),
    ("full_disk_read_only_folder",     LARGE,                640, 0o666, 0o555, True,  "said"),
]

USER_CFG = os.path.join(".config", "blockwell", "allegro.cfg")
FAULTY_DISK = os.path.join(TOOLS, "faulty_disk.so")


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


def stored(text):
    """the best scores stored in section s"""
    return [int(v) for v in re.findall(r"^\[s\]\n(?:(?!\[).*\n)*?h = (-?\d+)$", text, re.M)]


class Robust(GameTest):

    def play_until_shown(self, g, best):
        g.start()
        g.wait_window()
        g.shows_best(best)

    def test_configuration_files(self):
        for name, text, shown in CONFIGS:
            with self.subTest(name):
                g = self.game(config=text, speed=4)
                self.play_until_shown(g, shown)
                self.assertEqual(g.finish(), 0)
                after = g.config()
                self.assertEqual(len(stored(after)), 1, after)
                self.assertGreaterEqual(stored(after)[0], shown)
                for e in entries(text or ""):
                    self.assertIn(e, entries(after), after)

    def check_places(self, binary, faulty_disk):
        for name, text, shown, file_mode, folder_mode, full, where in PLACES:
            with self.subTest(name):
                g = self.game(config=text, speed=4, as_nobody=True, binary=binary,
                              preload=[faulty_disk] if full else [])
                if full:
                    g.env["FAULTY_UNDER"] = os.path.realpath(g.cfg)   # the file and its temporaries
                    g.env["FAULTY_ROOM"] = "1000"                      # room for a part of it
                if file_mode is not None:
                    os.chmod(g.cfg, file_mode)
                os.chmod(g.dir, folder_mode)
                self.play_until_shown(g, shown)
                status = g.finish()
                lines = g.stderr().splitlines()
                if full:
                    self.assertIn("refused", g.injected(),
                                  "the full disk never took effect: the loader dropped it (%s)" % lines)
                if where == "said":
                    self.assertEqual(status, 1)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], r"^blockwell: cannot save the best score in %s: " % re.escape(g.cfg))
                    self.assertEqual(g.config(), text)                    # byte for byte
                else:
                    self.assertEqual((status, lines), (0, []))
                    path = g.cfg if where == "file" else os.path.join(g.home, USER_CFG)
                    self.assertEqual(stored(g.config(path)), [shown])
                    if where == "user":
                        self.assertFalse(os.path.exists(g.cfg))
                self.assertEqual([f for f in os.listdir(g.dir) if f.startswith("allegro.cfg.")], [],
                                 "a temporary file left behind")

    def test_places_and_a_full_disk(self):
        self.check_places(BIN, FAULTY_DISK)

    def test_places_from_a_private_build_folder(self):
        """the same, with the game and the fault injection built in a folder
        only its owner can read (a checkout in a private home, or made by
        mktemp -d): the ordinary user who plays gets readable copies"""
        private = tempfile.mkdtemp(prefix="blockwell-private-build-")
        self.addCleanup(shutil.rmtree, private, True)
        os.chmod(private, 0o700)
        for f in (BIN, FAULTY_DISK):
            shutil.copy(f, private)
        self.check_places(os.path.join(private, os.path.basename(BIN)),
                          os.path.join(private, os.path.basename(FAULTY_DISK)))

    def test_installed_copy_keeps_its_score_per_user(self):
        for xdg in (None, "xdg-config"):
            with self.subTest(XDG_CONFIG_HOME=xdg):
                first = self.game(speed=4, as_nobody=True)
                if xdg:
                    first.env["XDG_CONFIG_HOME"] = os.path.join(first.home, xdg)
                os.chmod(first.dir, 0o555)
                self.play_until_shown(first, 0)
                score = first.scored()
                self.assertEqual(first.finish(), 0)
                kept = os.path.join(first.home, xdg or ".config", "blockwell", "allegro.cfg")
                self.assertEqual(first.config(kept), "[s]\nh = %d\n" % score)

                again = self.game(speed=4, as_nobody=True, beside=first)
                again.env = first.env
                os.chmod(first.dir, 0o555)
                self.play_until_shown(again, score)
                self.assertEqual(again.finish(), 0)

    def test_read_only_folder_keeps_the_score_in_the_home_file(self):
        g = self.game(speed=4, as_nobody=True, home_files={".allegrorc": ""})
        os.chmod(g.dir, 0o555)
        g.start()
        g.wait_window()
        g.until(lambda s: s.falling()[0], what="the first piece")
        self.assertEqual(g.finish(), 0)
        self.assertFalse(os.path.exists(g.cfg))
        self.assertFalse(os.path.exists(os.path.join(g.home, USER_CFG)))
        self.assertEqual(g.config(os.path.join(g.home, ".allegrorc")), "[s]\nh = 0\n")

    def test_non_ascii_folders_find_and_keep_their_file(self):
        names = ["Spiele f\u00fcr J\u00fcrgen", os.fsdecode(b"Spiele f\xfcr J\xfcrgen")]   # UTF-8, Latin-1
        for name in names:
            with self.subTest(folder=os.fsencode(name)):
                g = self.game(speed=4, folder=name, config="[s]\nh = 4321\n")
                self.play_until_shown(g, 4321)
                self.assertEqual(g.finish(), 0)
                self.assertEqual(g.config(), "[s]\nh = 4321\n")
            with self.subTest(home=os.fsencode(name)):
                g = self.game(speed=4, home_name=name, as_nobody=True, home_files={".allegrorc": "[s]\nh = 99\n"})
                os.chmod(g.dir, 0o555)
                self.play_until_shown(g, 99)
                self.assertEqual(g.finish(), 0)
                self.assertEqual(g.config(os.path.join(g.home, ".allegrorc")), "[s]\nh = 99\n")

    def test_two_copies_at_once_keep_the_higher_score(self):
        second_x = Xvfb()
        self.addCleanup(second_x.stop)
        a = self.game(speed=4, config="[s]\nh = 0\n")
        b = self.game(speed=4, beside=a)
        b.env["DISPLAY"] = second_x.display
        self.play_until_shown(a, 0)
        self.play_until_shown(b, 0)
        score = a.scored()
        self.assertEqual(a.finish(), 0)
        self.assertEqual(stored(a.config()), [score])
        with open(a.cfg, "a") as f:                    # another program's entry, meanwhile
            f.write("[other]\nkey = kept\n")
        self.assertEqual(b.finish(), 0)                # b's own best score is still 0
        self.assertEqual(b.config(), "[s]\nh = %d\n[other]\nkey = kept\n" % score)

    def test_signals_end_the_game_at_once_and_store_nothing(self):
        text = "[s]\nh = 55\n# mine\n; also mine\n"
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGKILL):
            for moment in ("playing", "game over"):
                with self.subTest(signal=sig.name, moment=moment):
                    g = self.game(config=text, speed=4).start()
                    g.wait_window()
                    if moment == "playing":
                        g.scored()
                    else:
                        g.game_over()
                    g.proc.send_signal(sig)
                    self.assertEqual(g.wait(timeout=10), -sig)   # ended by that signal: no hang, no core
                    self.assertEqual(g.config(), text)

    def test_a_lost_display_ends_the_game_with_one_line(self):
        """the display alone, and (as at a logout) together with SIGTERM"""
        for together in [False] + [True] * 8:
            with self.subTest(with_sigterm=together):
                x = Xvfb()
                g = Game(x, config="[s]\nh = 5\n", speed=4)
                self.addCleanup(g.close)
                g.start()
                g.wait_window()
                g.scored()
                x.proc.kill()
                if together:
                    g.proc.send_signal(signal.SIGTERM)
                status = g.wait(timeout=10)
                x.proc.wait()
                self.assertIn(status, (1, -signal.SIGTERM) if together else (1,))
                if status == 1:
                    self.assertEqual(g.stderr(), "blockwell: lost the connection to the display\n")
                self.assertEqual(g.config(), "[s]\nh = 5\n")

    def test_signal_ends_a_game_whose_sound_output_stalled(self):
        g = self.game(speed=4, sound=False)
        fifo = os.path.join(g.dir, "sound.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)     # open, and never read
        self.addCleanup(os.close, reader)
        with open(os.path.join(g.home, ".asoundrc"), "w") as f:
            f.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n'
                    'ctl.!default { type hw card 0 }\nrawmidi.!default { type hw card 0 }\n' % fifo)
        g.start()
        g.wait_window()
        g.until(lambda s: s.falling()[0], what="the first piece")
        # the pipe takes 64 KiB, a third of a second of sound: then the
        # output blocks, and the whole game with it
        for _ in range(10):
            before = g.shot().data
            time.sleep(1)
            if g.shot().data == before:
                break
        else:
            self.fail("the game never stood still")
        g.proc.send_signal(signal.SIGTERM)
        self.assertEqual(g.wait(timeout=10), -signal.SIGTERM)

    @unittest.skipIf(os.environ.get("BLOCKWELL_SANITIZED"), "a sanitizer build reserves far more address space")
    def test_too_little_memory_is_reported_never_raced_through(self):
        """from too little to start at all to enough to play: each limit
        either starts a real game or ends with one line and status 1"""
        outcomes = {}
        for mib in range(13, 33):
            g = self.game(config="[s]\nh = 3\n").start(memory_limit=mib << 20)
            try:
                status = g.proc.wait(timeout=1.5)
            except subprocess.TimeoutExpired:
                status = None
            if status is None:
                try:
                    g.wait_window()
                except AssertionError:
                    status = g.proc.wait(10)        # a slow start that failed after all
            with self.subTest(mib=mib):
                if status is None:
                    # playing: a game whose clock raced would be over by now
                    s = g.shot()
                    self.assertFalse(all(s.board(19, c) == 8 for c in range(4, 14)), s.describe())
                    outcomes[mib] = "plays"
                else:
                    lines = g.stderr().splitlines()
                    self.assertEqual(status, 1, lines)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith("blockwell: cannot "), lines)
                    self.assertNotIn("no display", lines[0])
                    outcomes[mib] = lines[0]
                self.assertEqual(g.config(), "[s]\nh = 3\n")
            g.close()
        self.assertIn("plays", outcomes.values())
        print("\nmemory limits:", outcomes)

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

    def test_no_sound_device_at_all(self):
        g = self.game(sound=False, speed=4).start()
        g.wait_window()
        g.until(lambda s: s.falling()[0], what="the first piece")
        self.assertEqual(g.finish(), 0)


if __name__ == "__main__":
    unittest.main()
