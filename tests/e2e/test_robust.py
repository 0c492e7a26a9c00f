"""What players' machines and files do to the game: odd configuration
files, read-only places, other players' files, a full disk, a file-size
limit, odd folder names, links, pipes, system files, two copies at once, a
lock held elsewhere, a slow disk, signals, a lost display or window, a
stalled sound output, no /proc, too little memory, and a run under
valgrind.

Where permissions matter the game runs as an ordinary user (nobody); what
needs /etc, /proc or another filesystem runs in a private mount namespace,
so the machine's own are never touched."""
import fcntl
import grp
import os
import pwd
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from harness import BIN, TOOLS, Game, GameTest, Xvfb, needs_private_mounts, patience, poll

FAULTS = os.path.join(TOOLS, "faults.so")
USER_CFG = os.path.join(".config", "blockwell", "allegro.cfg")
# a copy root plays as an installed one: in a private mount namespace, on
# a tmpfs over the system's folder
INSTALLED_GAME = "/usr/local/games/blockwell"
INSTALLED_COPY = 'mount -t tmpfs tmpfs /usr/local/games\ncp "%s" /usr/local/games/blockwell\n' % BIN
ROOT = os.geteuid() == 0
SANITIZED = bool(os.environ.get("BLOCKWELL_SANITIZED"))
LONG = os.environ.get("BLOCKWELL_TEST_LONG") == "1" or os.environ.get("CI") == "true"   # the long run
as_root_only = unittest.skipUnless(ROOT, "needs root: another user to play as")

OTHERS = """# best scores, kept by the game
[graphics]
depth = 8

[s]
# the best score
h = @
q = 5
[zz]
y = 2
"""

# a file of 3.7 KB with many sections: a full disk or a file-size limit
# meets it long before its end
LARGE = "".join("[section%02d]\n# note %02d\nkey = %s\n" % (i, i, "v" * 60) for i in range(45)) + "[s]\nh = @\n"
# the save adds its line near the start: the file grows, and all after it moves
LARGE_NO_SCORE = "[s]\n" + LARGE.replace("[s]\nh = @\n", "")

# Odd files, and what a game that scored leaves of them, byte for byte:
# "@" stands for the best score, the one the game starts with in `before`
# and the one it ends with in `after`.  Nothing but those digits changes,
# or the line (and the section) is added.
ODD_FILES = [
    # the byte-level cases are the table of test_config_text.cpp; these rows
    # show the real binary reading and keeping such files whole
    # name                        before                                          best shown  after
    ("no_file",                   None,                                           0,   b"[s]\nh = @\n"),
    ("among_others",              OTHERS.encode(),                                3,   OTHERS.encode()),
    ("byte_order_mark_and_crlf",  b"\xef\xbb\xbf[s]\r\nh = @\r\n[zz]\r\ny = 2\r\n", 4, b"\xef\xbb\xbf[s]\r\nh = @\r\n[zz]\r\ny = 2\r\n"),
    ("latin1_bytes",              b"# f\xfcr J\xfcrgen\n[s]\nname = J\xfcrgen\nh = @\n[\xfc]\nk = 1\n", 5,
                                  b"# f\xfcr J\xfcrgen\n[s]\nname = J\xfcrgen\nh = @\n[\xfc]\nk = 1\n"),
    ("nul_bytes",                 b"[s]\nh = @\0 junk\n[t]\nx\0y = 1\n",          6,   b"[s]\nh = @\0 junk\n[t]\nx\0y = 1\n"),
    ("no_final_line_end",         b"[t]\r\nx = 1",                                0,   b"[t]\r\nx = 1\r\n\r\n[s]\r\nh = @\r\n"),
]

# Where the file is, played as an ordinary user who scores: the file ("@"
# the best it starts with; None: no file), its mode, its owner ("player",
# "root" with the player's group, or "player_group_root": the player's, in
# a group they are not in), the folder's mode, a fault ("full" or "limit"
# on that file; "full_own": the file is the player's own one, beside an
# installed copy, on the full disk), and where the score must end up:
# "file" (only its digits changed there, owner, group and mode kept),
# "user" (in the player's own file, the other untouched), "user: <reason>"
# (the same, and one line on standard error says why), or a reason said in
# the window and on standard error (the file byte for byte as it was,
# status 1)
PLACES = [
    ("writable",                       "[s]\nh = @\n",        2, 0o644, "player", 0o755,  None,    "file"),
    ("read_only_file",                 "[s]\nh   =   @\n",    2, 0o444, "player", 0o755,  None,    "user"),
    ("read_only_file_and_folder",      "[s]\nh = @\n",        2, 0o444, "player", 0o555,  None,    "user"),
    ("read_only_folder_writable_file", "[s]\nh = @\n",        2, 0o666, "player", 0o555,  None,    "user"),
    ("read_only_folder_no_file",       None,                  0, None,  "player", 0o555,  None,    "user"),
    ("root_left_a_file",               "[s]\nh = @\n",        2, 0o644, "root",   0o755,  None,    "user"),
    ("another_players_group_file",     "[s]\nh = @\n# x\n",   2, 0o664, "root",   0o755,  None,    "file"),
    ("another_players_file_sticky",    "[s]\nh = @\n",        2, 0o664, "root",   0o1777, None,    "file"),
    ("group_not_the_players",          "[s]\nh = @\n",        2, 0o664, "player_group_root", 0o755, None, "file"),
    ("full_disk",                      LARGE,                 0, 0o644, "player", 0o755,  "full",  "user: No space left on device"),
    ("full_disk_in_place",             LARGE_NO_SCORE,        0, 0o666, "root",   0o755,  "full",  "user: No space left on device"),
    ("file_size_limit",                LARGE,                 0, 0o644, "player", 0o755,  "limit", "user: File too large"),
    ("file_size_limit_in_place",       LARGE,                 0, 0o666, "root",   0o755,  "limit", "user: File too large"),
    ("own_file_on_a_full_disk",        LARGE,                 0, 0o644, "player", 0o555,  "full_own", "No space left on device"),
]


def with_best(template, best):
    if template is None:
        return None
    if isinstance(template, str):
        template = template.encode()
    return template.replace(b"@", str(best).encode())


def temporaries(folder):
    return [f for f in os.listdir(folder) if f.startswith("allegro.cfg.")]


class Robust(GameTest):

    def play_until_shown(self, g, best, **start):
        g.start(**start)
        g.wait_window()
        g.shows_best(best)

    def play_and_score(self, g, best, **start):
        """plays until the best score shows, then scores; returns about the
        best the game now holds (a frame may still add a point: the best it
        ends with is g.final_best, once at "Game Over")"""
        self.play_until_shown(g, best, **start)
        return max(best, g.scored())

    def test_odd_files_keep_every_byte_but_the_score(self):
        for name, before, shown, after in ODD_FILES:
            with self.subTest(name):
                g = self.game(config=with_best(before, shown), speed=4)
                self.play_and_score(g, shown)
                self.assertEqual(g.finish(), 0, g.stderr())
                self.assertEqual(g.config_bytes(), with_best(after, g.final_best))
                self.assertEqual(temporaries(g.dir), [])

    def check_places(self, binary, faults, rows=PLACES):
        for name, text, shown, mode, owner, folder_mode, fault, where in rows:
            with self.subTest(name):
                g = self.game(config=with_best(text, shown) if fault != "full_own" else None, speed=4,
                              as_nobody=True, binary=binary, preload=[faults] if fault in ("full", "full_own") else [])
                own = os.path.join(g.home, USER_CFG)
                cfg = own if fault == "full_own" else g.cfg        # the file that holds `text`
                if fault == "full_own":
                    os.makedirs(os.path.dirname(own))
                    with open(own, "wb") as f:
                        f.write(with_best(text, shown))
                    for n in (os.path.dirname(os.path.dirname(own)), os.path.dirname(own), own):
                        shutil.chown(n, "nobody", "nogroup")
                if fault in ("full", "full_own"):
                    # the file and its temporaries; or the own file's folder
                    g.env["FAULT_UNDER"] = os.path.realpath(g.cfg if fault == "full" else os.path.dirname(own))
                    g.env["FAULT_ROOM"] = "1000" if owner == "player" and fault == "full" else "3"   # less than the new line
                if text is not None:
                    os.chmod(cfg, mode)
                    if owner == "root":
                        os.chown(cfg, 0, grp.getgrnam("nogroup").gr_gid)
                    elif owner == "player_group_root":
                        os.chown(cfg, -1, 0)
                if folder_mode & 0o1000:
                    os.chown(g.dir, 0, 0)           # a sticky folder of the system's, as /tmp
                os.chmod(g.dir, folder_mode)
                before = os.stat(cfg) if text is not None else None
                self.play_and_score(g, shown, file_limit=2000 if fault == "limit" else None)
                if where in ("file", "user"):
                    status = g.finish()
                    self.assertEqual((status, g.stderr()), (0, ""))
                elif where.startswith("user: "):
                    status = g.finish()
                    self.assertEqual((status, g.stderr()), (0, "blockwell: the best score is kept in %s: %s cannot keep it: %s\n"
                                                            % (own, g.cfg, where[len("user: "):])))
                else:
                    status = g.finish_failing(where)
                    lines = g.stderr().splitlines()
                    self.assertEqual(status, 1)
                    self.assertEqual(lines, ["blockwell: cannot save the best score in %s: %s" % (cfg, where)])
                if fault in ("full", "full_own"):
                    self.assertIn("refused", g.injected(),
                                  "the full disk never took effect: the loader dropped it (%s)" % g.stderr())
                if where == "file":
                    self.assertEqual(g.config_bytes(), with_best(text, g.final_best))
                    after = os.stat(g.cfg)
                    self.assertEqual((after.st_uid, after.st_gid, after.st_mode),
                                     (before.st_uid, before.st_gid, before.st_mode))
                elif where.startswith("user"):
                    self.assertEqual(g.config(own), "[s]\nh = %d\n" % g.final_best)
                    if text is None:
                        self.assertFalse(os.path.exists(g.cfg))
                    else:
                        self.assertEqual(g.config_bytes(), with_best(text, shown))
                else:
                    self.assertEqual(g.config_bytes(cfg), with_best(text, shown))   # byte for byte
                    self.assertEqual(temporaries(os.path.dirname(cfg)), [], "a temporary file left behind")
                self.assertEqual(temporaries(g.dir), [], "a temporary file left behind")

    @as_root_only
    def test_places_a_full_disk_and_a_file_size_limit(self):
        self.check_places(BIN, FAULTS)

    @as_root_only
    def test_places_from_a_private_build_folder(self):
        """the rows that preload the fault injection, with the game and it
        built in a folder only its owner can read (a checkout in a private
        home, or made by mktemp -d): the ordinary user who plays gets
        readable copies"""
        private = tempfile.mkdtemp(prefix="blockwell-private-build-")
        self.addCleanup(shutil.rmtree, private, True)
        os.chmod(private, 0o700)
        for f in (BIN, FAULTS):
            shutil.copy(f, private)
        self.check_places(os.path.join(private, os.path.basename(BIN)),
                          os.path.join(private, os.path.basename(FAULTS)),
                          [row for row in PLACES if row[6] in ("full", "full_own")])

    def test_links_folders_and_pipes_in_the_files_place(self):
        # a link whose target is not made yet: the target is made, the link stays
        g = self.game(speed=4)
        os.mkdir(os.path.join(g.dir, "kept"))
        os.symlink("kept/real.cfg", g.cfg)
        self.play_and_score(g, 0)
        self.assertEqual(g.finish(), 0, g.stderr())
        self.assertEqual(os.readlink(g.cfg), "kept/real.cfg")
        self.assertEqual(g.config(os.path.join(g.dir, "kept", "real.cfg")), "[s]\nh = %d\n" % g.final_best)

        # a link into a folder that is not there (not mounted yet), a folder
        # in the file's place, an empty pipe: each left as it is, and the
        # score kept in the player's own file
        for name, make, still in [
                ("link_into_nowhere", lambda p: os.symlink("/nowhere/blockwell.cfg", p), os.path.islink),
                ("folder", os.mkdir, os.path.isdir),
                ("empty_pipe", os.mkfifo, lambda p: os.path.exists(p) and not os.path.isfile(p))]:
            with self.subTest(name):
                g = self.game(speed=4)
                make(g.cfg)
                self.play_and_score(g, 0)
                self.assertEqual(g.finish(), 0, g.stderr())
                self.assertTrue(still(g.cfg))
                self.assertEqual(g.config(os.path.join(g.home, USER_CFG)), "[s]\nh = %d\n" % g.final_best)
                if name != "folder":
                    # one line says the file cannot keep the score
                    lines = g.stderr().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(g.cfg, lines[0])

    def test_installed_copy_keeps_its_score_per_user(self):
        for xdg in (None, "xdg-config"):
            with self.subTest(XDG_CONFIG_HOME=xdg):
                first = self.game(speed=4, as_nobody=True)
                if xdg:
                    first.env["XDG_CONFIG_HOME"] = os.path.join(first.home, xdg)
                os.chmod(first.dir, 0o555)
                self.play_and_score(first, 0)
                self.assertEqual(first.finish(), 0)
                score = first.final_best
                kept = os.path.join(first.home, xdg or ".config", "blockwell", "allegro.cfg")
                self.assertEqual(first.config(kept), "[s]\nh = %d\n" % score)

                os.chmod(first.dir, 0o755)          # for the test's own files of the next run
                again = self.game(speed=4, as_nobody=True, beside=first)
                again.env = first.env
                os.chmod(first.dir, 0o555)
                self.play_until_shown(again, score)
                self.assertEqual(again.finish(), 0)

    @as_root_only
    def test_home_not_writable_says_why(self):
        g = self.game(speed=4, as_nobody=True)
        os.chmod(g.dir, 0o555)
        os.chmod(g.home, 0o555)
        self.play_until_shown(g, 0)
        self.assertEqual(g.finish_failing("Permission denied"), 1)
        self.assertEqual(g.stderr(), "blockwell: cannot save the best score in %s: Permission denied\n"
                         % os.path.join(g.home, USER_CFG))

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
        self.assertEqual(a.config(), "[s]\nh = %d\n" % score)
        with open(a.cfg, "a") as f:                    # another program's entry, meanwhile
            f.write("[other]\nkey = kept\n")
        self.assertEqual(b.finish(), 0)                # b's own best score is still 0
        self.assertEqual(b.config(), "[s]\nh = %d\n[other]\nkey = kept\n" % score)

    def test_two_copies_saving_at_once_the_higher_score_wins(self):
        """B scores less and saves first, slowly; A saves meanwhile, so it
        must wait for B and then keep its own higher score.  Beside the
        game, and in the player's own file whose folder is not made yet."""
        second_x = Xvfb()
        self.addCleanup(second_x.stop)
        for place in ("beside_the_game", "own_file_not_made_yet"):
            with self.subTest(place):
                a = self.game(speed=4, as_nobody=True)
                b = self.game(speed=4, as_nobody=True, beside=a, preload=[FAULTS])
                b.env["DISPLAY"] = second_x.display
                kept = a.cfg if place == "beside_the_game" else os.path.join(a.home, USER_CFG)
                if place != "beside_the_game":
                    os.chmod(a.dir, 0o555)
                b.env["FAULT_UNDER"] = kept
                b.env["FAULT_SLOW_MS"] = "2000"
                low = self.play_and_score(b, 0)
                high = self.play_and_score(a, 0)
                while high <= low:
                    high = max(high, a.scored(1.0))
                self.assertGreater(high, low)
                b.game_over()
                b.key("Return")
                b.wait_injected("slowed", what="b's save never reached the slow disk")
                self.assertEqual(a.finish(), 0, a.stderr())
                self.assertEqual(b.wait(), 0, b.stderr())
                self.assertGreater(a.final_best, b.final_best)
                self.assertEqual(a.config(kept), "[s]\nh = %d\n" % a.final_best)

    def test_lock_held_elsewhere_is_waited_for_a_few_seconds_then_said(self):
        """another copy of the game's save holds the lock file, for good:
        after its few seconds the player's own file keeps the score"""
        g = self.game(speed=4, config="[s]\nh = 1\n")
        holder = os.open(g.cfg + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        self.play_and_score(g, 1)
        started = time.time()
        self.assertEqual(g.finish(), 0)
        self.assertGreater(time.time() - started, 4)
        own = os.path.join(g.home, USER_CFG)
        self.assertEqual(g.stderr(), "blockwell: the best score is kept in %s: %s cannot keep it: it stayed locked "
                         "for 5 s\n" % (own, g.cfg))
        self.assertEqual(g.config(), "[s]\nh = 1\n")
        self.assertEqual(g.config(own), "[s]\nh = %d\n" % g.final_best)

    def test_slow_disk_is_waited_for_a_few_seconds_then_said(self):
        g = self.game(speed=4, config="[s]\nh = 1\n", preload=[FAULTS])
        g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
        g.env["FAULT_SLOW_MS"] = "60000"
        self.play_and_score(g, 1)
        self.assertEqual(g.finish_failing("the disk gave no answer in 5 s", settle=10), 1)
        self.assertIn("slowed", g.injected())
        self.assertEqual(g.config(), "[s]\nh = 1\n")
        self.assertEqual(temporaries(g.dir), [])

    def test_signals_end_the_game_at_once_and_store_nothing(self):
        """with the core limit raised, so that a way out that dumped core
        would really leave one (the wait status tells, wherever the system
        puts cores)"""
        text = "[s]\nh = 55\n# mine\n; also mine\n"
        said = {signal.SIGXCPU: "blockwell: the CPU time limit was reached\n",
                signal.SIGTRAP: "blockwell: ended by a trap signal\n",
                signal.SIGSYS: "blockwell: ended by a bad system call signal\n"}
        # each signal at one moment, each moment for half of them: the way
        # out is the same code at both
        signals = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGKILL,
                   signal.SIGXCPU, signal.SIGTRAP, signal.SIGSYS)
        for i, sig in enumerate(signals):
            for moment in (("playing", "game over")[i % 2],):
                with self.subTest(signal=sig.name, moment=moment):
                    g = self.game(config=text, speed=4).start(core_limit=resource.RLIM_INFINITY)
                    g.wait_window()
                    if moment == "playing":
                        g.scored()
                    else:
                        g.game_over()
                    g.proc.send_signal(sig)
                    deadline = time.time() + 10
                    while time.time() < deadline:     # ended by that signal: no hang
                        pid, status = os.waitpid(g.proc.pid, os.WNOHANG)
                        if pid:
                            break
                        time.sleep(0.05)
                    else:
                        self.fail("the game had not ended 10 s after %s" % sig.name)
                    self.assertEqual((os.WIFSIGNALED(status) and os.WTERMSIG(status), os.WCOREDUMP(status)),
                                     (sig, False))
                    self.assertEqual(g.stderr(), said.get(sig, ""))
                    self.assertEqual(g.config(), text)
                    self.assertEqual([f for f in os.listdir(g.dir) if f.startswith("core")], [])

    def signals_during_a_save(self, how):
        """the disk is slower than any wait here, so a game that held the
        signal back until its save ended would end by its deadline instead;
        SIGXCPU (a CPU-time limit) says its one line, once"""
        said = {signal.SIGXCPU: "blockwell: the CPU time limit was reached\n"}
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGXCPU):
            for variant in ((how,) if how == "replaced" else (how, "one_byte_down")):
                with self.subTest(signal=sig.name, how=variant):
                    # in place, the score's line is added: room is made
                    # first; a byte of it may already be down
                    text = "[s]\nh = 1\n# mine\n" if how == "replaced" else "[s]\n# mine\n"
                    g = self.game(config=text, speed=4, preload=[FAULTS], as_nobody=True)
                    if how == "in_place":
                        os.chown(g.cfg, 0, 0)
                        os.chmod(g.cfg, 0o666)
                    g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
                    g.env["FAULT_SLOW_MS"] = "60000"
                    if variant == "one_byte_down":
                        g.env["FAULT_SHORT_FIRST"] = "1"
                    self.play_and_score(g, 1 if how == "replaced" else 0)
                    g.game_over()
                    g.key("Return")
                    g.wait_injected("slowed")
                    if variant == "one_byte_down":
                        self.assertIn("short", g.injected())
                    g.proc.send_signal(sig)
                    self.assertEqual(g.wait(timeout=SAVE_WAIT), -sig)
                    # the save's own process undoes its work, and on a
                    # loaded machine may end just after the game
                    poll(lambda: not temporaries(g.dir), SAVE_WAIT)
                    self.assertEqual(g.config(), text)
                    self.assertEqual(temporaries(g.dir), [], g.stderr())
                    self.assertEqual(g.stderr(), said.get(sig, ""))

    def test_a_signal_the_instant_a_saves_work_starts_reaches_it(self):
        """the game sends itself the signal right as its save's work is
        born (the second process it starts, after the one that read the
        files at the start): the work still meets it and stores nothing"""
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                text = "[s]\nh = 1\n# mine\n"
                g = self.game(config=text, speed=4, preload=[FAULTS])
                g.env["FAULT_SIGNAL_AT_FORK"] = "2:%d" % sig
                self.play_and_score(g, 1)
                g.game_over()
                g.key("Return")
                self.assertEqual(g.wait(timeout=SAVE_WAIT), -sig)
                self.assertIn("signalled", g.injected())
                # a work the signal missed would go on and store the score
                time.sleep(1.0)
                self.assertEqual(g.config(), text)
                self.assertEqual(temporaries(g.dir), [])

    def test_a_signal_while_the_save_takes_its_lock_leaves_no_lock_file(self):
        """SIGTERM while the work has made its lock file and not yet locked
        it, or has locked it and not yet checked it is still at its name:
        the work's undo takes the lock file with it"""
        for point in ("before-flock", "after-flock"):
            with self.subTest(point):
                text = "[s]\nh = 5\n"
                g = self.game(speed=4, config=text, preload=[FAULTS])
                g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
                g.env["FAULT_STOP"] = point
                self.play_and_score(g, 5)
                g.game_over()
                g.key("Return")
                g.wait_injected("stopped")
                g.proc.send_signal(signal.SIGTERM)
                self.assertEqual(g.wait(timeout=SAVE_WAIT), -signal.SIGTERM)
                poll(lambda: not temporaries(g.dir), SAVE_WAIT)
                self.assertEqual(g.config(), text)
                self.assertEqual(temporaries(g.dir), [])

    def test_signals_during_a_save_replacing_the_file_leave_it_as_it_was(self):
        self.signals_during_a_save("replaced")

    @as_root_only
    def test_signals_during_a_save_in_place_leave_the_file_as_it_was(self):
        """a file root owns and the player may write: written in place"""
        self.signals_during_a_save("in_place")

    def test_a_lost_display_ends_the_game_with_one_line(self):
        """the display alone, and (as at a logout) together with SIGTERM"""
        self.lost_display([False, True])

    @unittest.skipUnless(LONG, "a soak, the display lost with SIGTERM 8 times, a long run's: run with "
                               "BLOCKWELL_TEST_LONG=1; CI does")
    def test_a_lost_display_with_sigterm_time_after_time(self):
        """a logout's race, played again and again: the library deadlocked
        in it in 5 runs of 8 before the game took over its ways out"""
        self.lost_display([True] * 8)

    def lost_display(self, rows):
        for together in rows:
            with self.subTest(with_sigterm=together):
                x = Xvfb()
                g = Game(x, config="[s]\nh = 5\n", speed=4)
                self.addCleanup(g.close)
                g.start()
                g.wait_window()
                g.scored()
                if together:
                    x.proc.kill()
                    g.proc.send_signal(signal.SIGTERM)
                x.lose()
                status = g.wait(timeout=10)
                self.assertIn(status, (1, -signal.SIGTERM) if together else (1,))
                if status == 1:
                    self.assertEqual(g.stderr(), "blockwell: lost the connection to the display\n")
                self.assertEqual(g.config(), "[s]\nh = 5\n")

    def test_a_display_lost_during_a_save_lets_the_save_end(self):
        x = Xvfb()
        g = Game(x, config="[s]\nh = 1\n", speed=4, preload=[FAULTS])
        self.addCleanup(g.close)
        g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
        g.env["FAULT_SLOW_MS"] = "1500"
        self.play_and_score(g, 1)
        g.game_over()
        g.key("Return")
        g.wait_injected("slowed")
        x.lose()
        self.assertEqual(g.wait(timeout=15), 1)
        self.assertEqual(g.stderr(), "blockwell: lost the connection to the display\n")
        self.assertEqual(g.config(), "[s]\nh = %d\n" % g.final_best)

    def test_a_destroyed_window_ends_the_game_with_one_line(self):
        for moment in ("playing", "game over"):
            with self.subTest(moment):
                g = self.game(config="[s]\nh = 5\n", speed=4).start()
                g.wait_window()
                if moment == "playing":
                    g.scored()
                else:
                    g.game_over()
                subprocess.run(["xdotool", "windowclose", g.window], env=g.env, check=True)
                self.assertEqual(g.wait(timeout=10), 1)
                self.assertEqual(g.stderr(), "blockwell: the window was closed\n")
                self.assertEqual(g.config(), "[s]\nh = 5\n")

    def test_what_cannot_be_allocated_is_said(self):
        for fault, value, line in (
                ("FAULT_NO_SAMPLE", "1", "blockwell: cannot allocate the clear sound: Cannot allocate memory"),
                ("FAULT_NO_BITMAP", "288x352", "blockwell: cannot allocate the back buffer: Cannot allocate memory")):
            with self.subTest(fault):
                g = self.game(config="[s]\nh = 3\n", preload=[FAULTS])
                g.env[fault] = value
                g.start()
                self.assertEqual(g.wait(timeout=20), 1)
                self.assertIn("no-sample" if fault == "FAULT_NO_SAMPLE" else "no-bitmap", g.injected())
                self.assertEqual(g.stderr().splitlines()[-1:], [line])
                self.assertEqual(g.config(), "[s]\nh = 3\n")

    @needs_private_mounts
    def test_system_files_count_but_are_never_written(self):
        """/etc/allegro.cfg and /etc/allegrorc, as Debian's notes for the
        library suggest, readable or not: the player's own file keeps the
        score, and the best shown is the highest either holds"""
        for name in ("allegro.cfg", "allegrorc"):
            for mode, shown in ((0o644, 900), (0o600, 50)):
                with self.subTest(file=name, mode=oct(mode)):
                    g = self.game(speed=4, as_nobody=True,
                                  namespace=self.etc_with(name, "[s]\nh = 900\n[sound]\nsound_freq = 22050\n", mode))
                    os.makedirs(os.path.dirname(os.path.join(g.home, USER_CFG)))
                    with open(os.path.join(g.home, USER_CFG), "w") as f:
                        f.write("[s]\nh = 50\n")
                    for where, _, names in os.walk(os.path.join(g.home, ".config")):
                        for n in [where, *(os.path.join(where, n) for n in names)]:
                            shutil.chown(n, "nobody", "nogroup")
                    self.play_and_score(g, shown)
                    self.assertEqual(g.finish(), 0, g.stderr())
                    self.assertEqual(g.config(os.path.join(g.home, USER_CFG)), "[s]\nh = %d\n" % g.final_best)
                    self.assertEqual(g.config(os.path.join(self.fake_etc, name)),
                                     "[s]\nh = 900\n[sound]\nsound_freq = 22050\n")

    def etc_with(self, name, text, mode):
        """a mount-namespace script that shows /etc with one more file:
        every entry of the real /etc, by links through a bind mount of it"""
        base = tempfile.mkdtemp(prefix="blockwell-etc-")
        self.addCleanup(shutil.rmtree, base, True)
        os.chmod(base, 0o755)
        real, fake = os.path.join(base, "real"), os.path.join(base, "fake")
        os.mkdir(real)
        os.mkdir(fake)
        for entry in os.listdir("/etc"):
            os.symlink(os.path.join(real, entry), os.path.join(fake, entry))
        with open(os.path.join(fake, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(fake, name), mode)
        self.fake_etc = fake
        return 'mount --bind /etc "%s"\nmount --bind "%s" /etc' % (real, fake)

    @needs_private_mounts
    @unittest.skipIf(SANITIZED, "the sanitizer runtime needs /proc")
    def test_without_proc_the_right_file_is_read_and_kept(self):
        """started by its full path, or by one relative to the folder it
        is started from"""
        for started in ("full path", "./blockwell", "bin/blockwell"):
            with self.subTest(started):
                g = self.game(speed=4, config="[s]\nh = 77\n", namespace="mount -t tmpfs none /proc", folder="bin")
                if started != "full path":
                    g.argv = [started]
                    g.cwd = g.dir if started.startswith("./") else g.base
                g.start()
                g.wait_window(by=("--class", "^Blockwell$"))    # the library cannot tell its title without /proc
                g.shows_best(77)
                g.scored()
                self.assertEqual(g.finish(), 0, g.stderr())
                self.assertEqual(g.config(), "[s]\nh = %d\n" % g.final_best)

    @needs_private_mounts
    def test_filesystem_without_fallocate_and_read_only_folders(self):
        """a ramfs: the player's writable ~/.allegrorc in a home they cannot
        write, and another player's group-writable file in a sticky folder"""
        for case in ("home_file_in_read_only_home", "other_players_file_in_sticky_folder"):
            with self.subTest(case):
                g = self.game(speed=4, as_nobody=True)
                out = os.path.join(g.base, "after.cfg")
                ram = os.path.join(g.base, "ram")
                os.mkdir(ram)
                if case == "home_file_in_read_only_home":
                    os.chmod(g.dir, 0o555)           # no file beside the game
                    g.env["HOME"] = ram
                    cfg = os.path.join(ram, ".allegrorc")
                    script = ('mount -t ramfs ramfs "{r}"\ncp "{h}/.asoundrc" "{r}/"\nprintf "[s]\\nh = 2\\n" >"{c}"\n'
                              'chown nobody:nogroup "{r}" "{c}"\nchmod 0555 "{r}"\n')
                else:
                    g.env["ALLEGRO"] = ram
                    cfg = os.path.join(ram, "allegro.cfg")
                    script = ('mount -t ramfs ramfs "{r}"\nchmod 1777 "{r}"\nprintf "[s]\\nh = 2\\n" >"{c}"\n'
                              'chown root:nogroup "{c}"\nchmod 0664 "{c}"\n')
                script += '"$@" && status=0 || status=$?\ncp "{c}" "{o}"\nstat -c "%U %G %a" "{c}" >>"{o}"\nexit $status'
                g.namespace = script.format(r=ram, h=g.home, c=cfg, o=out)
                self.play_and_score(g, 2)
                self.assertEqual(g.finish(), 0, g.stderr())
                owner = "nobody nogroup 644" if case.startswith("home") else "root nogroup 664"
                self.assertEqual(g.config(out), "[s]\nh = %d\n%s\n" % (g.final_best, owner))

    @needs_private_mounts
    def test_installed_in_a_system_prefix_never_writes_beside_itself(self):
        """root playing a copy in /usr/local/games or /opt (a tmpfs there,
        in a namespace of its own; root may write both): the score goes to
        root's own file"""
        for prefix in ("/usr/local/games", "/opt"):
            with self.subTest(prefix):
                if not os.path.isdir(prefix):
                    self.skipTest("no %s to mount over" % prefix)
                listing = os.path.join(tempfile.mkdtemp(prefix="blockwell-prefix-"), "listing")
                self.addCleanup(shutil.rmtree, os.path.dirname(listing), True)
                g = self.game(speed=4, installed=prefix + "/blockwell",
                              namespace='mount -t tmpfs tmpfs {p}\ncp "{b}" {p}/blockwell\n'
                                        '"$@" && status=0 || status=$?\nls -A {p} >"{l}"\nexit $status'
                                        .format(p=prefix, b=BIN, l=listing))
                self.play_and_score(g, 0)
                self.assertEqual(g.finish(), 0, g.stderr())
                with open(listing) as f:
                    self.assertEqual(f.read().split(), ["blockwell"])
                self.assertEqual(g.config(os.path.join(g.home, USER_CFG)), "[s]\nh = %d\n" % g.final_best)

    def test_signal_ends_a_game_whose_sound_output_stalled(self):
        """a pipe nobody reads takes the sound: once it is full the
        library's sound thread waits in its write for good (whether the
        picture stops with it depends on which of the library's threads
        holds what at that moment); SIGTERM still ends the game at once"""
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
        size = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ)
        queued = lambda: struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0" * 4))[0]
        if not poll(lambda: queued() >= size, patience(10)):
            self.fail("the sound never filled its pipe: %d of %d bytes" % (queued(), size))
        time.sleep(0.5)
        self.assertEqual(queued(), size, "the pipe was read after all")
        g.proc.send_signal(signal.SIGTERM)
        self.assertEqual(g.wait(timeout=10), -signal.SIGTERM)

    @unittest.skipIf(SANITIZED, "a sanitizer build reserves far more address space")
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
                    # the game's one line; alsa-lib, short of memory while
                    # it reads its configuration, may say so first in its
                    # own lines (Debian 13's does: "Unexpected char")
                    own = [line for line in lines if not line.startswith("ALSA lib ")]
                    self.assertEqual(len(own), 1, lines)
                    self.assertTrue(own[0].startswith("blockwell: cannot "), lines)
                    self.assertNotIn("no display", own[0])
                    outcomes[mib] = own[0]
                self.assertEqual(g.config(), "[s]\nh = 3\n")
            g.close()
        self.assertIn("plays", outcomes.values())
        print("\nmemory limits:", outcomes)

    @unittest.skipIf(SANITIZED, "valgrind cannot run a sanitizer build")
    def test_play_under_valgrind_is_clean(self):
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), "blockwell-valgrind-%d.txt" % os.getpid())
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        g = self.game(wrapper=["valgrind", "--error-exitcode=99", "--track-origins=yes", "--num-callers=30",
                               "--suppressions=" + os.path.join(os.path.dirname(__file__), "valgrind.supp"),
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
        # the first error whole, its kind and its stack, for a suppression
        first = re.search(r"(?m)^==\d+== (Syscall param|Conditional jump|Use of uninitialised|Invalid|Mismatched)", report)
        self.assertEqual(rc, 0, report[first.start():first.start() + 3000] if first else report[-3000:])
        self.assertIn("ERROR SUMMARY: 0 errors", report)

    def test_no_sound_device_at_all(self):
        g = self.game(sound=False, speed=4).start()
        g.wait_window()
        g.until(lambda s: s.falling()[0], what="the first piece")
        self.assertEqual(g.finish(), 0)

    # ---- what the save must survive: others' links, devices, stuck disks ----

    @as_root_only
    def test_another_users_link_in_a_shared_folder_is_never_followed(self):
        """a shared game folder where another user put a link in the file's
        place: to a file of the player's, or dangling into the player's
        home; the player's files stay as they are, the score goes to the
        player's own file, and one line says so.  The folder's owner is no
        one to trust either: its own link is another user's too"""
        for folder_owner, folder_mode, link_owner in (
                ("root", 0o777, "bin"), ("root", 0o1777, "bin"), ("root", 0o2775, "bin"), ("daemon", 0o1777, "bin"),
                ("bin", 0o777, "bin"), ("bin", 0o1777, "bin"), ("bin", 0o2775, "bin")):
            other = pwd.getpwnam(link_owner).pw_uid
            for target in ("bashrc", "dangling"):
                with self.subTest(folder="%s %o" % (folder_owner, folder_mode), link=link_owner, target=target):
                    g = self.game(speed=4, as_nobody=True)
                    mine = os.path.join(g.home, ".bashrc" if target == "bashrc" else ".ssh/rc")
                    os.makedirs(os.path.dirname(mine), exist_ok=True)
                    if target == "bashrc":
                        with open(mine, "w") as f:
                            f.write("export PATH\n")
                    for n in (g.home, os.path.dirname(mine), *([mine] if target == "bashrc" else [])):
                        shutil.chown(n, "nobody", "nogroup")
                    os.symlink(mine, g.cfg)
                    os.lchown(g.cfg, other, other)
                    os.chown(g.dir, pwd.getpwnam(folder_owner).pw_uid, grp.getgrnam("nogroup").gr_gid)
                    os.chmod(g.dir, folder_mode)
                    self.play_and_score(g, 0)
                    self.assertEqual(g.finish(), 0, g.stderr())
                    self.assertEqual(g.config(os.path.join(g.home, USER_CFG)), "[s]\nh = %d\n" % g.final_best)
                    if target == "bashrc":
                        self.assertEqual(g.config(mine), "export PATH\n")
                    else:
                        self.assertFalse(os.path.lexists(mine), "the link's target was made")
                    self.assertEqual(os.readlink(g.cfg), mine)
                    lines = g.stderr().splitlines()     # said once, in whatever words
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("%s: it is a link another user made" % g.cfg, lines[0])

    @as_root_only
    def test_root_never_follows_a_link_another_user_put_beside_the_game(self):
        """a copy of the game in another user's folder, whose allegro.cfg
        is that user's link to a file only root may read: root's game
        reads nothing through it, nor does the library, writes nothing
        there, says so once, and keeps the score in root's own file"""
        g = self.game(speed=4, folder="theirs")
        secret = self.root_only_file(g, "[s]\nh = 900\n[sound]\nalsa_device = tap\n")
        daemon = pwd.getpwnam("daemon")
        os.symlink(secret, g.cfg)
        os.lchown(g.cfg, daemon.pw_uid, daemon.pw_gid)
        os.chown(g.dir, daemon.pw_uid, daemon.pw_gid)
        before = os.stat(secret)
        self.play_and_score(g, 0)
        self.assertEqual(g.finish(), 0, g.stderr())
        self.assertEqual(g.stderr(), "blockwell: cannot read the best score or the game library's settings in %s: "
                         "it is a link another user made\n" % g.cfg)
        self.assertEqual(g.config(secret), "[s]\nh = 900\n[sound]\nalsa_device = tap\n")
        self.assertEqual(os.stat(secret).st_mtime_ns, before.st_mtime_ns)
        self.assertFalse(os.path.exists(g.tap), "the library took the file through the link")
        self.assertEqual(g.config(os.path.join(g.home, USER_CFG)), "[s]\nh = %d\n" % g.final_best)

    @as_root_only
    def test_locks_that_other_users_take_do_not_stop_the_save(self):
        """another user holds the folder (the old lock), or tries for the
        lock file read-only all through a slow save: the save neither
        waits for them nor fails"""
        for held in ("folder", "lock_file"):
            with self.subTest(held):
                g = self.game(speed=4, as_nobody=True, config="[s]\nh = 1\n", preload=[FAULTS])
                g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
                g.env["FAULT_SLOW_MS"] = "1000"          # the lock file is there a second at least
                taker = os.path.join(g.base, "taker.txt")     # what the other user met
                open(taker, "w").close()
                os.chmod(taker, 0o666)
                script = ("import fcntl, os, sys, time\n"
                          "path, out = sys.argv[1:]\n"
                          "seen = 'missed'\n"
                          "end = time.time() + 30\n"
                          "while time.time() < end:\n"
                          "    try:\n"
                          "        fd = os.open(path, os.O_RDONLY)\n"
                          "    except FileNotFoundError:\n"
                          "        if seen == 'refused': break\n"
                          "        time.sleep(0.005); continue\n"
                          "    except PermissionError:\n"
                          "        seen = 'refused'; time.sleep(0.005); continue\n"
                          "    fcntl.flock(fd, fcntl.LOCK_EX)\n"
                          "    seen = 'held'\n"
                          "    open(out, 'w').write(seen)\n"
                          "    if path.endswith('.lock') is False: time.sleep(30)\n"
                          "    break\n"
                          "open(out, 'w').write(seen)\n")
                taking = subprocess.Popen(["setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups", "--",
                                           "python3", "-c", script, g.cfg + ".lock" if held == "lock_file" else g.dir,
                                           taker])
                self.addCleanup(lambda p=taking: (p.kill(), p.wait()))
                self.play_and_score(g, 1)
                self.assertEqual(g.finish(), 0, g.stderr())
                self.assertEqual((g.config(), g.stderr()), ("[s]\nh = %d\n" % g.final_best, ""))
                self.assertIn("slowed", g.injected())
                if held == "lock_file":
                    taking.wait(40)
                    with open(taker) as f:
                        self.assertEqual(f.read(), "refused", "the other user never met the lock file, or took it")

    @as_root_only
    def test_a_lock_file_another_user_made_and_holds_is_never_waited_on(self):
        """in a shared sticky folder another user made allegro.cfg.lock,
        open to all, and holds a lock on it: the player's save neither
        waits for it nor gives up, beside the player's own file or where
        there is none yet; the other user's file stays theirs"""
        hold = ("import fcntl, os, sys, time\n"
                "os.umask(0)\n"
                "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)\n"
                "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                "print('held', flush=True)\n"
                "time.sleep(60)\n")
        daemon = pwd.getpwnam("daemon").pw_uid
        for text in ("[s]\nh = 1\n", None):
            with self.subTest(file=text):
                g = self.game(speed=4, as_nobody=True, config=text)
                os.chown(g.dir, 0, 0)
                os.chmod(g.dir, 0o1777)
                lock = g.cfg + ".lock"
                holder = subprocess.Popen(["setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups", "--",
                                           "python3", "-c", hold, lock], stdout=subprocess.PIPE, text=True)
                self.addCleanup(lambda p=holder: (p.kill(), p.wait(), p.stdout.close()))
                self.assertEqual(holder.stdout.readline(), "held\n")
                self.play_and_score(g, 1 if text else 0)
                g.game_over()
                g.key("Return")
                started = time.time()
                self.assertEqual((g.wait(timeout=20), g.stderr()), (0, ""))
                self.assertLess(time.time() - started, SAVE_WAIT, "the save waited for the other user's lock")
                self.assertEqual(g.config(), "[s]\nh = %d\n" % g.final_best)
                self.assertFalse(os.path.exists(os.path.join(g.home, USER_CFG)))
                self.assertEqual(os.stat(lock).st_uid, daemon)

    def test_started_with_standard_error_closed_and_no_sound_device(self):
        # no faketime here: its preload would take descriptor 2 before the game runs
        g = self.game(sound=False, config="[s]\nh = 2\n", wrapper=["sh", "-c", 'exec "$@" 2>&-', "sh"])
        self.play_until_shown(g, 2)
        # the sound library's messages go nowhere, never into the display's connection
        self.assertEqual(os.readlink("/proc/%d/fd/2" % g.proc.pid), "/dev/null")
        g.scored()
        self.assertEqual(g.finish(), 0)
        self.assertEqual(g.config(), "[s]\nh = %d\n" % g.final_best)

    def test_a_link_to_what_never_ends_is_skipped_said(self):
        """devices and a huge sparse file: the window comes as promptly as
        ever, the memory stays small, and the player's own file keeps the
        score"""
        for target, why in (("/dev/zero", "it is not a regular file"), ("/dev/full", "it is not a regular file"),
                            ("/dev/urandom", "it is not a regular file"), ("sparse", "it is larger than 512 KiB")):
            with self.subTest(target):
                g = self.game(speed=4)
                if target == "sparse":
                    target = os.path.join(g.dir, "huge.cfg")
                    with open(target, "wb") as f:
                        f.truncate(2 << 30)
                os.symlink(target, g.cfg)
                g.start()
                g.wait_window()
                g.shows_best(0)
                with open("/proc/%d/status" % g.proc.pid) as f:     # the peak: a read may have freed it since
                    peak = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))
                self.assertLess(peak, 200 << 10, "the game took %d kB at its peak" % peak)
                g.scored()
                self.assertEqual(g.finish(), 0, g.stderr())
                self.assertEqual(g.config(os.path.join(g.home, USER_CFG)), "[s]\nh = %d\n" % g.final_best)
                lines = g.stderr().splitlines()
                self.assertTrue(lines and all(why in line for line in lines), lines)
                self.assertIn("blockwell: cannot read the best score or the game library's settings in %s: %s"
                              % (g.cfg, why), lines)
                if target.endswith("huge.cfg"):
                    self.assertEqual(os.stat(target).st_size, 2 << 30)

    @as_root_only
    @needs_private_mounts
    def test_root_with_a_players_home_leaves_it_the_players(self):
        """sudo -E: root plays an installed copy with the player's HOME, no
        ~/.config there yet; what it made there is the player's, its lock
        file gone with the save, and the player's next game shows and keeps
        the score.  Then the player swaps that file for a link to a file
        only root may read: root's next game neither reads nor writes it"""
        root = self.root_with_a_players_home()
        nobody = pwd.getpwnam("nobody")
        self.play_and_score(root, 0)
        self.assertEqual(root.finish(), 0, root.stderr())
        made = []
        for where, folders, names in os.walk(root.home):
            for n in [os.path.join(where, n) for n in folders + names]:
                st = os.lstat(n)
                made.append((os.path.relpath(n, root.home), st.st_uid, st.st_gid))
        self.assertIn((USER_CFG, nobody.pw_uid, nobody.pw_gid), made)
        self.assertEqual([m for m in made if m[1:] != (nobody.pw_uid, nobody.pw_gid)], [])
        own = os.path.join(root.home, USER_CFG)
        self.assertEqual(os.listdir(os.path.dirname(own)), ["allegro.cfg"], "the save left a file of its own")
        self.assertEqual(root.config(own), "[s]\nh = %d\n" % root.final_best)

        player = self.game(speed=4, installed=INSTALLED_GAME, namespace=INSTALLED_COPY, as_nobody=True, beside=root)
        self.play_and_score(player, root.final_best)
        self.assertEqual(player.finish(), 0, player.stderr())
        self.assertEqual(player.config(own), "[s]\nh = %d\n" % player.final_best)

        secret = self.root_only_file(root, "[s]\nh = 900\n")
        before = os.stat(secret)
        os.remove(own)
        os.symlink(secret, own)
        os.lchown(own, nobody.pw_uid, nobody.pw_gid)
        again = self.game(speed=4, installed=INSTALLED_GAME, namespace=INSTALLED_COPY, beside=root)
        self.play_and_score(again, 0)
        self.assertEqual(again.finish_failing("it is a link another user made"), 1)
        self.assertEqual(again.stderr().splitlines(), [
            "blockwell: cannot read the best score in %s: it is a link another user made" % own,
            "blockwell: cannot save the best score in %s: it is a link another user made" % own])
        self.assertEqual(again.config(secret), "[s]\nh = 900\n")
        self.assertEqual(os.stat(secret).st_mtime_ns, before.st_mtime_ns)
        self.assertEqual(os.readlink(own), secret)

    def root_with_a_players_home(self):
        """a game root plays as an installed copy, with HOME the player's"""
        if not os.path.isdir(os.path.dirname(INSTALLED_GAME)):
            self.skipTest("no %s to mount over" % os.path.dirname(INSTALLED_GAME))
        g = self.game(speed=4, installed=INSTALLED_GAME, namespace=INSTALLED_COPY)
        for where, _, names in os.walk(g.home):
            for n in [where, *(os.path.join(where, n) for n in names)]:
                shutil.chown(n, "nobody", "nogroup")
        return g

    def root_only_file(self, g, text):
        """a file only root may read or write, in a folder only root may
        enter, beside the game's own"""
        folder = tempfile.mkdtemp(prefix="root-only-", dir=g.base)
        os.chmod(folder, 0o700)
        path = os.path.join(folder, "allegro.cfg")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        return path

    @as_root_only
    @needs_private_mounts
    def test_root_with_a_players_home_follows_none_of_their_links(self):
        """sudo -E: the player's ~/.allegrorc is their link to a file only
        root may read, or their ~/.config a link to a folder of root's:
        root's game neither reads nor writes through them (the library does
        not take that file either), and says so"""
        for link in (".allegrorc", ".config"):
            with self.subTest(link):
                g = self.root_with_a_players_home()
                nobody = pwd.getpwnam("nobody")
                if link == ".allegrorc":
                    target = self.root_only_file(g, "[s]\nh = 900\n[sound]\nalsa_device = tap\n")
                else:
                    target = tempfile.mkdtemp(prefix="roots-", dir=g.base)
                    os.chmod(target, 0o755)
                os.symlink(target, os.path.join(g.home, link))
                os.lchown(os.path.join(g.home, link), nobody.pw_uid, nobody.pw_gid)
                before = os.stat(target)
                own = os.path.join(g.home, USER_CFG)
                self.play_and_score(g, 0)
                if link == ".allegrorc":
                    self.assertEqual(g.finish(), 0, g.stderr())
                    self.assertEqual(g.stderr(), "blockwell: cannot read the best score or the game library's settings "
                                     "in %s: it is a link another user made\n" % os.path.join(g.home, link))
                    self.assertEqual(g.config(target), "[s]\nh = 900\n[sound]\nalsa_device = tap\n")
                    self.assertEqual(os.stat(target).st_mtime_ns, before.st_mtime_ns)
                    self.assertFalse(os.path.exists(g.tap), "the library took the file through the link")
                    self.assertEqual(g.config(own), "[s]\nh = %d\n" % g.final_best)
                    self.assertEqual(os.stat(own).st_uid, nobody.pw_uid)
                else:
                    self.assertEqual(g.finish_failing("it is a link another user made"), 1)
                    self.assertEqual(g.stderr().splitlines(), [
                        "blockwell: cannot read the best score in %s: it is a link another user made" % own,
                        "blockwell: cannot save the best score in %s: it is a link another user made" % own])
                    self.assertEqual(os.listdir(target), [], "root made something in its own folder")

    @as_root_only
    @needs_private_mounts
    def test_a_file_that_cannot_be_renamed_over(self):
        """bind-mounted into place (as containers do): written in place;
        append-only: nothing in it changes, the player's own file keeps
        the score, and that is said"""
        g = self.game(speed=4, config="")
        real = os.path.join(g.dir, "real.cfg")
        with open(real, "w") as f:
            f.write("[s]\nh = 3\n# mine\n")
        g.namespace = 'mount --bind "%s" "%s"' % (real, g.cfg)
        self.play_and_score(g, 3)
        self.assertEqual((g.finish(), g.stderr()), (0, ""))
        self.assertEqual(g.config(real), "[s]\nh = %d\n# mine\n" % g.final_best)
        self.assertEqual(temporaries(g.dir), [])

        g = self.game(speed=4, config="[s]\nh = 3\n")
        if not shutil.which("chattr"):
            self.skipTest("needs chattr (package e2fsprogs, which a minimal Debian 13 lacks) for an append-only file")
        if subprocess.run(["chattr", "+a", g.cfg], capture_output=True).returncode != 0:
            self.skipTest("this filesystem has no append-only files")
        self.addCleanup(subprocess.run, ["chattr", "-a", g.cfg])
        self.play_and_score(g, 3)
        self.assertEqual(g.finish(), 0, g.stderr())
        own = os.path.join(g.home, USER_CFG)
        self.assertEqual(g.config(own), "[s]\nh = %d\n" % g.final_best)
        self.assertEqual(g.config(), "[s]\nh = 3\n")
        self.assertEqual(g.stderr(), "blockwell: the best score is kept in %s: %s cannot keep it: "
                         "Operation not permitted\n" % (own, g.cfg))
        self.assertEqual(temporaries(g.dir), [])

    @as_root_only
    def test_a_save_keeps_the_files_acl_and_extended_attributes(self):
        g = self.game(speed=4, config="[s]\nh = 3\n")
        try:
            subprocess.run(["setfacl", "-m", "u:nobody:rw", g.cfg], check=True)
            subprocess.run(["setfattr", "-n", "user.note", "-v", "x", g.cfg], check=True)
        except (OSError, subprocess.CalledProcessError) as e:
            self.skipTest("no ACL or extended attributes here (packages acl, attr): %s" % e)
        self.play_and_score(g, 3)
        self.assertEqual((g.finish(), g.stderr()), (0, ""))
        self.assertEqual(g.config(), "[s]\nh = %d\n" % g.final_best)
        acl = subprocess.run(["getfacl", "-cp", g.cfg], capture_output=True, text=True, check=True).stdout
        self.assertIn("user:nobody:rw-", acl.split())
        note = subprocess.run(["getfattr", "--only-values", "-n", "user.note", g.cfg],
                              capture_output=True, text=True, check=True).stdout
        self.assertEqual(note, "x")

    def stuck_children(self, g):
        """ends the file work a disk that never answers, or a stop, left
        behind"""
        for word in g.injected():
            for prefix in ("hung-pid-", "stopped-pid-"):
                if word.startswith(prefix):
                    try:
                        os.kill(int(word[len(prefix):]), signal.SIGKILL)
                    except (ProcessLookupError, PermissionError):
                        pass             # gone already; its number may be another user's process now

    def test_a_disk_whose_fsync_never_returns(self):
        """replacing the file: the note under "Game Over" and one line say
        so, the game ends after a key; SIGTERM in that wait ends it at
        once; and the next save removes what the stuck one left.  Written
        in place (a second name), the one write lands before the sync that
        never returns: the score is kept, and said unconfirmed"""
        for how, in_place in (("key", False), ("sigterm", False), ("key", True)):
            with self.subTest(how, in_place=in_place):
                g = self.game(speed=4, config="[s]\nh = 1\n# mine\n", preload=[FAULTS])
                if in_place:
                    os.link(g.cfg, os.path.join(g.base, "second-name.cfg"))
                self.addCleanup(self.stuck_children, g)
                g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
                g.env["FAULT_HANG"] = "fsync"
                self.play_and_score(g, 1)
                if in_place:
                    self.assertEqual(g.finish(), 0, g.stderr())
                    self.assertEqual(g.stderr(), "blockwell: the best score is written in %s, but the disk has not "
                                     "confirmed it: the disk gave no answer in 5 s\n" % g.cfg)
                elif how == "key":
                    self.assertEqual(g.finish_failing("the disk gave no answer in 5 s", settle=10), 1)
                    self.assertEqual(g.stderr(), "blockwell: cannot save the best score in %s: "
                                     "the disk gave no answer in 5 s\n" % g.cfg)
                else:
                    g.game_over()
                    g.key("Return")
                    g.wait_injected("hung")
                    g.proc.send_signal(signal.SIGTERM)
                    self.assertEqual(g.wait(timeout=SAVE_WAIT), -signal.SIGTERM)
                self.assertIn("hung", g.injected())
                kept = g.final_best if in_place else 1
                self.assertEqual(g.config(), "[s]\nh = %d\n# mine\n" % kept)
                self.stuck_children(g)
                if not in_place:
                    self.assertIn("allegro.cfg.new", temporaries(g.dir), "the stuck save left nothing to remove")
                again = self.game(speed=4, beside=g)
                self.play_and_score(again, kept)
                self.assertEqual((again.finish(), again.stderr()), (0, ""))
                self.assertEqual(again.config(), "[s]\nh = %d\n# mine\n" % again.final_best)
                if not in_place:
                    # the stuck save's lock file goes with the next save that
                    # writes; one that only equals the kept score writes nothing
                    self.assertEqual(temporaries(g.dir), [])

    def test_a_disk_whose_reads_never_return_at_the_start(self):
        """the file beside the game (the library's own settings come from
        it too), the player's own file beside an installed copy, and the
        player's own folder, where even a look at a name never returns
        (the file beside the game still counts), and all of ~/.config, where
        the sound library looks too: the window comes once the read's bound
        has passed, one line says what could not be read and one that the
        game plays silently, and SIGTERM ends the game"""
        for place, hang, best in (("beside_the_game", "read", 0), ("own_file", "read", 0),
                                  ("own_folder", "path", 7), ("config_folder", "path", 7)):
            with self.subTest(place):
                # root writes through any permission bits: it plays as nobody
                # to meet a game folder it cannot write
                as_nobody = place == "own_file" and ROOT
                g = self.game(speed=4, preload=[FAULTS], as_nobody=as_nobody)
                cfg = g.cfg if place != "own_file" else os.path.join(g.home, USER_CFG)
                os.makedirs(os.path.join(g.home, os.path.dirname(USER_CFG)), exist_ok=True)
                with open(cfg, "w") as f:
                    f.write("[s]\nh = 7\n")
                if place == "own_file":
                    if as_nobody:
                        for n in (os.path.dirname(os.path.dirname(cfg)), os.path.dirname(cfg), cfg):
                            shutil.chown(n, "nobody", "nogroup")
                    os.chmod(g.dir, 0o555)
                self.addCleanup(self.stuck_children, g)
                dead = {"own_folder": os.path.join(g.home, os.path.dirname(USER_CFG)),
                        "config_folder": os.path.join(g.home, ".config")}.get(place, cfg)
                g.env["FAULT_UNDER"] = os.path.realpath(dead)
                g.env["FAULT_HANG"] = hang
                g.start()
                g.wait_window(timeout=15)
                g.shows_best(best)
                self.assertIn("hung", g.injected())
                what = "the best score or the game library's settings" if place == "beside_the_game" else "the best score"
                self.assertEqual(g.stderr(), "blockwell: cannot read %s: the disk gave no answer in 5 s\n"
                                 "blockwell: no sound this time: the sound library would wait on that disk too\n"
                                 % what)
                g.proc.send_signal(signal.SIGTERM)
                self.assertEqual(g.wait(), -signal.SIGTERM)
                self.assertEqual(g.config(cfg), "[s]\nh = 7\n")

    def test_a_read_error_at_the_start_is_said_and_the_file_kept(self):
        g = self.game(speed=4, config="[s]\nh = 5000\n# mine\n", preload=[FAULTS])
        g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
        g.env["FAULT_EIO"] = "read"
        self.play_and_score(g, 0)
        status = g.finish()
        self.assertIn("eio", g.injected())
        lines = g.stderr().splitlines()
        self.assertEqual(lines[:1], ["blockwell: cannot read the best score or the game library's settings in %s: "
                                     "Input/output error" % g.cfg])
        self.assertEqual(g.config(), "[s]\nh = 5000\n# mine\n")
        self.assertEqual(temporaries(g.dir), [])
        # the save cannot read it either: the player's own file keeps the score
        own = os.path.join(g.home, USER_CFG)
        self.assertEqual((status, lines[1:]), (0, ["blockwell: the best score is kept in %s: %s cannot keep it: "
                                                   "Input/output error" % (own, g.cfg)]))
        self.assertEqual(g.config(own), "[s]\nh = %d\n" % g.final_best)

    @as_root_only
    def test_a_failed_save_said_into_a_pipe_nobody_reads(self):
        g = self.game(speed=4, as_nobody=True)
        os.chmod(g.dir, 0o555)
        os.chmod(g.home, 0o555)
        r, w = os.pipe()
        os.close(r)
        g.start(stderr=w)
        os.close(w)
        g.wait_window()
        g.shows_best(0)
        self.assertEqual(g.finish_failing("Permission denied"), 1)   # not -SIGPIPE

    def test_a_filesystem_without_locks(self):
        for err in ("EOPNOTSUPP", "ENOLCK"):
            with self.subTest(err):
                g = self.game(speed=4, config="[s]\nh = 1\n", preload=[FAULTS])
                g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
                g.env["FAULT_FLOCK"] = err
                self.play_and_score(g, 1)
                self.assertEqual((g.finish(), g.stderr()), (0, ""))
                self.assertIn("no-lock", g.injected())
                self.assertEqual(g.config(), "[s]\nh = %d\n" % g.final_best)
                self.assertEqual(temporaries(g.dir), [])

    # ---- no child to be had, too few descriptors, a work frozen half-way ----

    def said_after_the_key(self, g, timeout=20):
        """once the key at "Game Over" is pressed: the exit status and the
        game's lines; a failed save's note, with the reason its line
        gives, is waited for in the window and answered with a key"""
        failing = "blockwell: cannot save the best score"
        if not poll(lambda: g.proc.poll() is not None or failing in g.stderr(), timeout):
            self.fail("the game neither ended nor said a save failed %d s after the key" % timeout)
        lines = g.stderr().splitlines()
        failed = [line for line in lines if line.startswith(failing)]
        if failed:
            g.shows_note(failed[0].split(": ", 2)[2])
            g.key("Return")
        return g.wait(), lines

    def stopped_pid(self, g):
        """the process the fault library stopped"""
        return next(int(w[len("stopped-pid-"):]) for w in g.injected() if w.startswith("stopped-pid-"))

    def test_without_a_child_process_the_game_reads_and_saves_itself(self):
        """fork() refused, as at a limit of processes: the read at the
        start and the save run in the game's own process, and nothing is
        said, since nothing went wrong"""
        g = self.game(speed=4, config="[s]\nh = 5\n# mine\n", preload=[FAULTS])
        g.env["FAULT_FORK"] = "EAGAIN"
        self.play_and_score(g, 5)
        self.assertEqual((g.finish(), g.stderr()), (0, ""))
        self.assertIn("no-fork", g.injected())
        self.assertEqual(g.config(), "[s]\nh = %d\n# mine\n" % g.final_best)

    def test_too_few_descriptors_never_cost_a_stored_score(self):
        """a descriptor limit from the lowest the game starts with up, so
        that the work's pipe cannot be made and its opens then fail in the
        game's own process: each game shows and keeps the score, or says
        the real reason in the window and in one line, and the stored
        score stays.  No faketime: its own descriptors would count."""
        text = "[s]\nh = 5\n"
        outcomes = {}
        for limit in range(4, 40):
            if list(outcomes.values()).count("kept") == 2 or len(outcomes) == 10:
                break
            # below some limit the loader cannot even load the libraries
            if subprocess.run([BIN, "--version"], capture_output=True, preexec_fn=lambda n=limit: resource.setrlimit(
                    resource.RLIMIT_NOFILE, (n, n))).returncode != 0:
                continue
            with self.subTest(limit=limit):
                outcomes[limit] = "failed"
                g = self.game(config=text)
                try:
                    outcomes[limit] = self.play_with_too_few_descriptors(g, limit, text)
                finally:
                    g.close()
        print("\ndescriptor limits:", outcomes)
        self.assertIn("kept", outcomes.values())

    def play_with_too_few_descriptors(self, g, limit, text):
        g.start(open_limit=limit)
        try:
            g.wait_window(timeout=15)
        except AssertionError:
            self.assertEqual(g.wait(), 1)
            lines = g.stderr().splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("Too many open files", lines[0])
            self.assertEqual(g.config(), text)
            return "did not start"
        shown = g.until(lambda s: s.score() is not None, what="the status line").score()[1]
        if shown != 5:
            self.assertIn("Too many open files", g.stderr())
        g.scored()
        g.game_over()
        g.key("Return")
        status, lines = self.said_after_the_key(g)
        said = [line for line in lines if line.startswith("blockwell:")]
        self.assertEqual([line for line in said if "Too many open files" not in line], [], said)
        if status == 0:
            self.assertEqual(g.config(), "[s]\nh = %d\n" % g.final_best)
            return "kept"
        self.assertEqual(status, 1)
        self.assertIn("blockwell: cannot save the best score in %s: Too many open files" % g.cfg, said)
        self.assertEqual(g.config(), text)
        return "not saved"

    def test_a_save_stopped_right_after_its_write_in_place(self):
        """the save's work stops right after its one write into a file
        with a second name (so written in place), and is then left stopped
        (the game's bound ends it through its undo), or killed as the OOM
        killer would kill it (no undo at all): the file holds its old
        bytes or the new score's edit, whole, and the game says which.  A
        number with no line end after it is replaced whole, and so is one
        mid-file"""
        for text in ("[s]\nh = 5", "[s]\nh = 5\n# mine\n[t]\nx = 1\n"):
            for how in ("left_stopped", "killed"):
                with self.subTest(how, file=text):
                    g = self.game(speed=4, config=text, preload=[FAULTS])
                    second = os.path.join(g.base, "second-name.cfg")
                    os.link(g.cfg, second)
                    self.addCleanup(self.stuck_children, g)
                    g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
                    g.env["FAULT_STOP"] = "after-write"
                    self.play_and_score(g, 5)
                    g.game_over()
                    g.key("Return")
                    g.wait_injected("stopped")
                    if how == "killed":
                        os.kill(self.stopped_pid(g), signal.SIGKILL)
                    status, lines = self.said_after_the_key(g)
                    new = text.replace("h = 5", "h = %d" % g.final_best)
                    after = g.config()
                    self.assertIn(after, (text, new))
                    self.assertEqual(g.config(second), after)
                    saved = after == new
                    self.assertEqual(status, 0 if saved else 1, lines)
                    self.assertEqual([line for line in lines if line.startswith("blockwell: cannot save")] != [],
                                     not saved, lines)
                    # a killed work's lock file stays for the next save that
                    # writes; nothing else of it may
                    self.assertEqual([t for t in temporaries(g.dir) if t != "allegro.cfg.lock"], [])

    def test_a_game_killed_while_its_saves_work_is_stopped(self):
        """SIGKILL, while the save's work is stopped before it takes the
        lock, or holding it: the work dies with the game, the window goes
        with the game (the work holds no connection to the display), and
        the next game saves at once, never waiting out a lock"""
        def running(pid):
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except FileNotFoundError:
                return False

        for point in ("before-flock", "after-flock"):
            with self.subTest(point):
                g = self.game(speed=4, config="[s]\nh = 5\n", preload=[FAULTS])
                self.addCleanup(self.stuck_children, g)
                g.env["FAULT_UNDER"] = os.path.realpath(g.cfg)
                g.env["FAULT_STOP"] = point
                self.play_and_score(g, 5)
                g.game_over()
                g.key("Return")
                g.wait_injected("stopped")
                work = self.stopped_pid(g)
                g.proc.kill()
                self.assertEqual(g.proc.wait(10), -signal.SIGKILL)
                self.assertTrue(poll(lambda: subprocess.run(["xdotool", "getwindowname", g.window], env=g.env,
                                                            capture_output=True).returncode != 0, 10),
                                "the dead game's window stayed")
                self.assertTrue(poll(lambda: not running(work), 10), "the stopped work outlived the game")
                self.assertEqual(g.config(), "[s]\nh = 5\n")
                again = self.game(speed=4, beside=g)
                self.play_and_score(again, 5)
                self.assertEqual((again.finish(), again.stderr()), (0, ""))
                self.assertEqual(again.config(), "[s]\nh = %d\n" % again.final_best)
                self.assertEqual(temporaries(g.dir), [])

    # ---- the library's own settings ----

    def keycode_of(self, name):
        """the X key code the server gives a key, by its name in the
        server's keymap (xkbcomp comes with Xvfb, which needs it)"""
        keymap = subprocess.run(["xkbcomp", self.x.display, "-"], capture_output=True, text=True, check=True).stdout
        return int(re.search(r"<%s>\s*=\s*(\d+);" % name, keymap).group(1))

    def test_the_library_takes_its_settings_from_the_file_it_would_find(self):
        """a setting reaches the library from the first file of its order
        (here the sound device, which then plays into a file of its own),
        never from one after it, and from the next one when the first is a
        dangling link, which the library skips"""
        tapped = "[sound]\nalsa_device = tap\n"
        for name, beside, in_allegro, taken in (("beside_the_game", tapped + "[s]\nh = 5\n", None, True),
                                                ("not_the_second", "[s]\nh = 5\n", tapped, False),
                                                ("past_a_dangling_link", None, tapped, True)):
            with self.subTest(name):
                g = self.game(speed=4, config=beside)
                if beside is None:
                    os.symlink("nowhere.cfg", g.cfg)
                if in_allegro:
                    folder = os.path.join(g.base, "allegro")
                    os.mkdir(folder)
                    with open(os.path.join(folder, "allegro.cfg"), "w") as f:
                        f.write(in_allegro)
                    g.env["ALLEGRO"] = folder
                g.start()
                g.wait_window()
                g.scored()
                self.assertEqual((g.finish(), g.stderr()), (0, ""))
                self.assertEqual(os.path.exists(g.tap), taken)

    def test_a_game_that_stores_nothing_leaves_the_librarys_file_alone(self):
        """the score stays below the stored best: the file the library
        read its settings from keeps its bytes and its time"""
        text = b"# mine\r\n[sound]\nquality = 1   ; mine\n[s]\nh = 5000\n[graphics]\ndepth=8"
        g = self.game(speed=4, config=text)
        os.utime(g.cfg, ns=(10 ** 18, 10 ** 18))      # in 2001
        before = os.stat(g.cfg)
        self.play_and_score(g, 5000)
        self.assertEqual((g.finish(), g.stderr()), (0, ""))
        after = os.stat(g.cfg)
        self.assertEqual(g.config_bytes(), text)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(temporaries(g.dir), [])

    def test_settings_that_would_stop_the_library_are_set_aside(self):
        """each would crash the library or hang it: a division by zero, no
        timer, a mixer writing past its buffer, a key beyond its table
        (here Down's, held to score).  The game starts, plays and saves,
        the file keeps every byte but the score, and one line says what
        was set aside"""
        down = self.keycode_of("DOWN")
        for section, key, value in (("sound", "alsa_numfrags", "0"), ("system", "system", "NONE"),
                                    ("sound", "sound_stereo", "0"), ("xkeymap", "keycode%d" % down, "1000000000")):
            with self.subTest(key):
                text = "[%s]\n%s = %s\n[s]\nh = @\n" % (section, key, value)
                g = self.game(speed=4, config=with_best(text, 5))
                self.play_and_score(g, 5)
                self.assertEqual(g.finish(), 0, g.stderr())
                self.assertEqual(g.config_bytes(), with_best(text, g.final_best))
                self.assertEqual(g.stderr(), "blockwell: %s: set aside for this run, as the game library would stop "
                                 "on it: [%s] %s\n" % (g.cfg, section, key))


SAVE_WAIT = 4      # seconds: less than the save's own deadline of 5, far more than a signal needs


if __name__ == "__main__":
    unittest.main()
