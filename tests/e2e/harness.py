"""The real blockwell binary in a private Xvfb, driven as a player would.

Every game runs from a fresh temporary folder holding a copy of the binary,
since the library keeps its configuration file (and so the best score) next
to the executable.  HOME points into that folder too: it holds the ALSA
configuration the game's sound output uses (a null device, or a capture
into a WAV file), so no test depends on the machine's own sound or desktop.
"""
import glob
import os
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import wave

BIN = os.environ.get("BLOCKWELL_BIN", "")
TOOLS = os.environ.get("BLOCKWELL_TOOLS", "")
# faketime's library, in the machine's own multiarch folder
FAKETIME_LIB = next(iter(sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))), "")

def _no_private_mounts():
    """why this machine cannot give a game a private mount namespace (the
    tests' way to show it a read-only folder, other /etc files or no /proc
    while leaving the machine's own alone), or "" when it can"""
    if os.geteuid() != 0:
        return "needs root: a private mount namespace"
    try:
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "no private mount namespace here: %s" % e
    if r.returncode != 0:
        # in a chroot whose folder is no mount point, say
        return "no private mount namespace here: %s" % r.stderr.strip()
    return ""


NO_PRIVATE_MOUNTS = _no_private_mounts()
# for a test whose game runs in a private mount namespace
needs_private_mounts = unittest.skipIf(NO_PRIVATE_MOUNTS, NO_PRIVATE_MOUNTS)

# the library's default palette on a 24-bit server: the 16 colours the game uses
PALETTE = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170),
    (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
    (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255),
]
INDEX = {rgb: i for i, rgb in enumerate(PALETTE)}

# rotation 0 of each kind as (box column, box row); the game spawns at (7, 0)
SPAWN_CELLS = [
    {(1, 1), (0, 1), (1, 0), (0, 0)},
    {(3, 0), (2, 0), (1, 0), (0, 0)},
    {(2, 1), (1, 1), (1, 0), (0, 0)},
    {(1, 1), (0, 1), (2, 0), (1, 0)},
    {(2, 1), (1, 1), (0, 1), (1, 0)},
    {(2, 1), (1, 1), (0, 1), (2, 0)},
    {(2, 1), (1, 1), (0, 1), (0, 0)},
]

NULL_ASOUNDRC = """pcm.!default { type null }
ctl.!default { type hw card 0 }
rawmidi.!default { type hw card 0 }
"""

CAPTURE_ASOUNDRC = """pcm.!default { type plug slave { pcm "capture" format S16_LE rate 44100 channels 2 } }
pcm.capture { type file slave.pcm "null" file "%s" format "wav" }
ctl.!default { type hw card 0 }
rawmidi.!default { type hw card 0 }
"""

# a device the library's settings may name ([sound] alsa_device = tap):
# what it plays goes to a file of the game's (Game.tap), so that a test
# sees whether the library took the settings file it was meant to
TAP_PCM = 'pcm.tap { type file slave.pcm "null" file "%s" format "raw" }\n'


def patience(seconds):
    """seconds, stretched by how loaded the machine is (up to six times):
    a bound meant for a game that is stuck, not for one on two cores that
    another suite shares, where a Wine game's end was seen to take over
    15 s.  On a machine with cores to spare it stays as it is"""
    try:
        cores = len(os.sched_getaffinity(0))
        load = os.getloadavg()[0]
    except OSError:
        return seconds
    return seconds * min(6.0, max(1.0, load / cores))


def poll(test, timeout, step=0.05):
    """whether test() came to hold within timeout seconds, asked every step"""
    deadline = time.time() + timeout
    while not test():
        if time.time() >= deadline:
            return False
        time.sleep(step)
    return True


def tool(name, *args):
    return subprocess.run([os.path.join(TOOLS, name), *map(str, args)], check=True,
                          capture_output=True, text=True).stdout


_glyphs = {}


def glyphs():
    """the library's glyph of each printable ASCII character, as 8 mask rows"""
    if not _glyphs:
        chars = "".join(map(chr, range(32, 127)))
        rows = tool("lib_text", chars, 0, 0, 0, 0, 8 * len(chars), 8).splitlines()
        for i, ch in enumerate(chars):
            _glyphs.setdefault(tuple(r[8 * i:8 * i + 8] for r in rows), ch)
    return _glyphs


def game_over_mask():
    return tool("lib_text", "Game Over", 108, 172, 108, 172, 72, 8)


def status_mask(text):
    return tool("lib_text", text, 4, 4, 0, 0, 288, 16)


NOTE_TOP = 190                  # a failed save's note, under "Game Over", a line every 10 pixels


def centred_mask(text, top):
    left = 144 - 4 * len(text)
    return left, tool("lib_text", text, left, top, left, top, 8 * len(text), 8)


class Xvfb:
    """A private X server on a display number it picks itself.  It must not
    reset when its last client leaves: a game connecting during such a reset
    (while xdotool polls for its window) would find no display.  Its clients
    reach it through Linux's abstract socket alone: no socket file is made
    in /tmp/.X11-unix, where one would stay behind whenever a server did
    not end by itself."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-nolisten", "unix", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)

    def lose(self):
        """the display goes away at once (SIGKILL), as when a desktop
        session dies; the lock file a killed server cannot remove is
        removed here, so that nothing of it stays in /tmp"""
        self.proc.kill()
        self.proc.wait(10)
        lock = "/tmp/.X%s-lock" % self.display[1:]
        try:
            with open(lock) as f:
                ours = f.read().strip() == str(self.proc.pid)
            # another server may have taken the number since (a dead
            # server's lock is fair game): its lock is left alone
            if ours:
                os.remove(lock)
        except FileNotFoundError:
            pass


def xwd_rgb(xwd):
    """The pixels of an xwd dump as RGB bytes: read here for the 32-bit
    TrueColor dumps a 24-bit Xvfb gives (a test takes thousands, and an
    ImageMagick process for each was much of a run's CPU), by convert for
    any other"""
    (header_size, _, _, depth, width, height, _, byte_order, _, _, _, bpp, bytes_per_line, visual,
     red, green, blue) = struct.unpack(">17I", xwd[:68])
    ncolors = struct.unpack(">I", xwd[76:80])[0]
    start = header_size + 12 * ncolors
    if (depth, bpp, bytes_per_line, visual, byte_order, red, green, blue) != \
            (24, 32, 4 * width, 4, 0, 0xFF0000, 0xFF00, 0xFF):
        return subprocess.run(["convert", "xwd:-", "-depth", "8", "rgb:-"], input=xwd,
                              capture_output=True, check=True).stdout
    pixels = xwd[start:start + 4 * width * height]
    rgb = bytearray(3 * width * height)
    rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
    return bytes(rgb)


class Shot:
    """A screenshot of the game window (288 x 352), read as palette indices."""

    def __init__(self, rgb, w=288, h=352):
        if len(rgb) != w * h * 3:
            raise AssertionError("the window is not %d x %d (%d bytes)" % (w, h, len(rgb)))
        self.w, self.h, self.data = w, h, rgb

    def rgb(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.data[i:i + 3])

    def index(self, x, y):
        return INDEX.get(self.rgb(x, y), -1)

    def cell(self, c, s):
        """the colour inside screen cell (c, s), away from its shaded band"""
        return self.index(16 * c + 6, 16 * s + 6)

    def board(self, r, c):
        return self.cell(c, r + 1)

    def falling(self):
        """the cells (column, row) of the falling piece and its kind"""
        cells = {(c, r) for r in range(21) for c in range(4, 14) if self.board(r, c) >= 9}
        kinds = {self.board(r, c) - 9 for c, r in cells}
        return cells, (kinds.pop() if len(kinds) == 1 else None)

    def locked(self):
        return sum(1 <= self.board(r, c) <= 7 for r in range(20) for c in range(4, 14))

    def drawn(self):
        """the game has drawn into the window: every picture it draws has
        its walls and floor"""
        return self.cell(17, 21) == 8

    def text(self, left, top, n):
        """n characters of the library's 8 x 8 font at (left, top), '?' where
        no glyph matches"""
        table = glyphs()
        out = ""
        for i in range(n):
            rows = self.mask(left + 8 * i, top, 8, 8).splitlines()
            out += table.get(tuple(rows), "?")
        return out.rstrip()

    def score(self):
        """the score and the best score the status line shows; None without one"""
        m = re.match(r"Lines: \d+ Score: (\d+) / (\d+)$", self.text(4, 4, 35))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def describe(self):
        """what a failing test saw: the two texts the game draws, and each
        screen cell's colour (palette index in hex, '?' for any other)"""
        grid = "\n".join("".join("%x" % self.cell(c, r) if self.cell(c, r) >= 0 else "?"
                                  for c in range(18)) for r in range(22))
        return 'status line "%s"; at the "Game Over" place "%s"; cells:\n%s' % (
            self.text(4, 4, 35), self.text(108, 172, 9), grid)

    def save_png(self, path):
        """this very picture as a PNG, without time chunks: the same pixels
        make the same file"""
        subprocess.run(["convert", "-size", "%dx%d" % (self.w, self.h), "-depth", "8", "rgb:-",
                        "-define", "png:exclude-chunks=date,time", "png:" + path], input=self.data, check=True)

    def mask(self, left, top, w, h):
        """a region as text: '#' white, '.' black, '?' anything else"""
        rows = []
        for y in range(top, top + h):
            rows.append("".join({(255, 255, 255): "#", (0, 0, 0): "."}.get(self.rgb(x, y), "?")
                                for x in range(left, left + w)))
        return "\n".join(rows) + "\n"


class Game:
    """One run of the real binary, from its own fresh folder."""

    def __init__(self, xvfb, config=None, seed=None, speed=None, capture=False, env=None,
                 sound=True, wrapper=(), as_nobody=False, binary=None, exe_name="blockwell",
                 home_files=None, folder=None, home_name="home", beside=None,
                 preload=(), installed=None, namespace=None):
        """folder and home_name name the game's folder and HOME inside the
        test's temporary folder; beside=another Game runs a second copy from
        that game's folder, as the same player; installed runs that
        executable where it is; namespace is a shell script that root runs
        in a private mount namespace before the game starts there"""
        self.namespace = namespace
        self.owner = beside is None
        self.base = tempfile.mkdtemp(prefix="blockwell-e2e-") if self.owner else beside.base
        self.wrapper = list(wrapper)
        self.as_nobody = as_nobody and os.geteuid() == 0
        if self.as_nobody:
            # root writes through any permission bits, so a player's
            # read-only file or folder is tried as an ordinary user
            os.chmod(self.base, 0o755)
        self.dir = beside.dir if beside else os.path.join(self.base, folder) if folder else self.base
        os.makedirs(self.dir, exist_ok=True)
        self.exe = installed or os.path.join(self.dir, exe_name)
        if self.owner and not installed:
            shutil.copy(binary or BIN, self.exe)
        self.cfg = os.path.join(os.path.dirname(self.exe), "allegro.cfg")
        if config is not None:
            with open(self.cfg, "wb" if isinstance(config, bytes) else "w") as f:
                f.write(config)
        home = self.home = beside.home if beside else os.path.join(self.base, home_name)
        os.makedirs(home, exist_ok=True)
        for name, text in (home_files or {}).items():
            with open(os.path.join(home, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(home, name), 0o666)
        self.wav = os.path.join(self.dir, "capture.wav")
        self.tap = os.path.join(home, "tap.raw")
        if sound:                     # else: no sound device at all
            # as the system's bytes: a home named in Latin-1 is no UTF-8
            with open(os.path.join(home, ".asoundrc"), "wb") as f:
                f.write(os.fsencode((CAPTURE_ASOUNDRC % self.wav if capture else NULL_ASOUNDRC) + TAP_PCM % self.tap))
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):     # a sanitizer build's settings
            if name in os.environ:
                self.env[name] = os.environ[name]
        if xvfb is not None:
            self.env["DISPLAY"] = xvfb.display
        if seed is not None or speed is not None:
            # fixes the time the game seeds its generator with, and can run
            # its clock faster or slower than the wall's
            if not FAKETIME_LIB:
                raise AssertionError("no /usr/lib/*/faketime/libfaketime.so.1: is faketime installed?")
            self.env["LD_PRELOAD"] = FAKETIME_LIB
            self.env["FAKETIME_FMT"] = "%s"
            self.env["FAKETIME"] = "%s%s x%s" % ("@" if seed is not None else "+",
                                                  seed if seed is not None else 0, speed or 1)
        if preload:
            # from the game's own folder, which any user can read: the
            # loader drops, with a mere warning, a preload the player cannot
            # read (a build folder inside a private home, say)
            copies = []
            for lib in preload:
                copies.append(os.path.join(self.base, os.path.basename(lib)))
                shutil.copy(lib, copies[-1])
                os.chmod(copies[-1], 0o755)
            self.env["LD_PRELOAD"] = ":".join([*copies, *filter(None, [self.env.get("LD_PRELOAD")])])
            # where a fault-injection library notes what took effect
            self.mark = os.path.join(self.base, "injected.txt")
            open(self.mark, "w").close()
            os.chmod(self.mark, 0o666)
            self.env["FAULT_MARK"] = self.mark
        self.env.update(env or {})
        if self.as_nobody:
            # the player's own home and game folder, as a real player's are
            for where, _, names in [*os.walk(home), (self.dir, None, os.listdir(self.dir))]:
                for name in [where, *(os.path.join(where, n) for n in names)]:
                    shutil.chown(name, "nobody", "nogroup")
        fd, self.stderr_path = tempfile.mkstemp(prefix="stderr-", suffix=".txt", dir=self.base)
        os.close(fd)
        self.proc = None
        self.window = None
        self.argv = self.cwd = None

    def start(self, memory_limit=None, file_limit=None, core_limit=None, open_limit=None, stderr=None):
        """stderr: a descriptor to give the game as its standard error, in
        place of the file g.stderr() reads; open_limit: how many
        descriptors it may have open (RLIMIT_NOFILE)"""
        def limited():
            if memory_limit:
                resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
            if file_limit:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
            if core_limit is not None:
                resource.setrlimit(resource.RLIMIT_CORE, (core_limit, core_limit))
            if open_limit:
                resource.setrlimit(resource.RLIMIT_NOFILE, (open_limit, open_limit))

        self.stderr_file = open(self.stderr_path, "w")
        # argv: how the game is started, when not by its full path (from cwd)
        command = self.wrapper + (self.argv or [self.exe])
        if self.as_nobody:
            # faketime goes in after the switch, or its lock would be root's
            preload = ["%s=%s" % (k, self.env.pop(k)) for k in ("LD_PRELOAD", "FAKETIME_FMT", "FAKETIME")
                       if k in self.env]
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                       "env", *preload] + command
        if self.namespace:
            # the script runs the game itself where it says "$@"
            script = self.namespace if '"$@"' in self.namespace else self.namespace + '\nexec "$@"'
            command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-ec", script, "sh"] + command
        limits = memory_limit or file_limit or open_limit or core_limit is not None
        self.proc = subprocess.Popen(command, cwd=self.cwd or self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL,
                                     stderr=self.stderr_file if stderr is None else stderr,
                                     preexec_fn=limited if limits else None)
        return self

    def wait_window(self, timeout=10, by=("--name", "^blockwell$")):
        """the game's window, found by its title unless `by` says otherwise"""
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", *by],
                               env=self.env, capture_output=True, text=True)
            if r.stdout.strip():
                window = r.stdout.split()[0]
                # a window that went before it took the focus was a game that
                # had just ended on this display: this one's comes after it
                if subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env,
                                  capture_output=True).returncode == 0:
                    self.window = window
                    return self.window
            if self.proc.poll() is not None:
                raise AssertionError("blockwell exited early: " + self.stderr())
            time.sleep(0.02)
        raise AssertionError("no blockwell window")

    def shot(self):
        time.sleep(0.02)             # the library flushes its blits every 10 ms
        r = subprocess.run(["xwd", "-id", self.window, "-silent"], env=self.env, capture_output=True)
        if r.returncode != 0:
            # the window went: say how the game ended, not only that xwd failed
            time.sleep(0.5)
            raise AssertionError("no window to capture (%s); the game %s; its standard error: %r" % (
                r.stderr.decode(errors="replace").strip(),
                "still runs" if self.proc.poll() is None else "exited with status %s" % self.proc.returncode,
                self.stderr()))
        return Shot(xwd_rgb(r.stdout))

    def until(self, test, timeout=20, what="a picture", settle=3.0):
        """screenshots until test(shot) holds; returns that shot.  A picture
        that stands still for `settle` seconds without passing will not
        pass by itself, so that fails at once, as does a game that exits;
        the failure says what the window showed."""
        deadline = time.time() + timeout
        last, still_since = None, time.time()
        while True:
            s = self.shot()
            if test(s):
                return s
            now = time.time()
            if last is None or s.data != last.data or not s.drawn():
                last, still_since = s, now          # before its first picture the game is starting
            if self.proc.poll() is not None:
                why = "the game exited with status %s" % self.proc.returncode
            elif now - still_since >= settle:
                why = "the picture stood still for %.0f s" % settle
            elif now >= deadline:
                why = "timed out after %.0f s" % timeout
            else:
                time.sleep(0.03)         # a frame is 50 ms: no need to look more often
                continue
            raise AssertionError("%s, waiting for %s; the window showed:\n%s" % (why, what, s.describe()))

    def hold(self, keys, seconds):
        """keys held down together for a while; longer than a frame, since
        the game reads the key state once per frame"""
        subprocess.run(["xdotool", "keydown", *keys], env=self.env, check=True)
        time.sleep(seconds)
        subprocess.run(["xdotool", "keyup", *keys], env=self.env, check=True)

    def shows_best(self, best, **kw):
        """waits for a picture whose status line, before any score, shows
        that best score"""
        want = status_mask("Lines: 0 Score: 0 / %d" % best)
        return self.until(lambda s: s.mask(0, 0, 288, 16) == want, what="the best score %d" % best, **kw)

    def scored(self, seconds=0.6):
        """holds Down for a while (a point a row) and returns the score the
        status line then shows; held again if no score came, since a game
        still starting on a loaded machine may not read its keys yet"""
        return self.press_until(["Down"], lambda s: (s.score() or (0,))[0] > 0, "a score",
                                seconds=seconds).score()[0]

    def key(self, name):
        subprocess.run(["xdotool", "key", name], env=self.env, check=True)

    def wait(self, timeout=10):
        """the exit status; a game still running after `timeout` seconds
        (more on a loaded machine) fails, saying what its window showed"""
        timeout = patience(timeout)
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            try:
                seen = self.shot().describe()
            except (subprocess.CalledProcessError, AssertionError):
                seen = "(no window)"
            raise AssertionError("the game had not ended %.0f s later; the window showed:\n%s" % (timeout, seen))
        self.stderr_file.close()
        self.window_gone()
        return rc

    def window_gone(self, timeout=5):
        """waits until the server has let go of an ended game's window, so
        that the next game's search on this display cannot find it"""
        if self.window:
            poll(lambda: subprocess.run(["xdotool", "getwindowname", self.window], env=self.env,
                                        capture_output=True).returncode != 0, timeout, step=0.02)

    def stderr(self):
        if not self.stderr_file.closed:
            self.stderr_file.flush()
        with open(self.stderr_path) as f:
            return f.read()

    def injected(self):
        """what the preloaded fault-injection library noted: "loaded",
        "refused", "slowed", a word a line"""
        with open(self.mark) as f:
            return f.read().split()

    def wait_injected(self, word, timeout=10, what=None):
        """waits until the fault library has noted `word` (a save that has
        reached the fault), failing if it never does"""
        if not poll(lambda: word in self.injected(), timeout):
            raise AssertionError(what or "the fault library never noted %r; it noted %r" % (word, self.injected()))

    def config(self, path=None):
        with open(path or self.cfg) as f:
            return f.read()

    def config_bytes(self, path=None):
        with open(path or self.cfg, "rb") as f:
            return f.read()


    def press_until(self, keys, test, what, tries=5, seconds=0.2, timeout=5):
        """holds keys briefly until test(shot) holds, a few times at most:
        on a loaded machine a frame can outlast a short hold.  Held longer,
        a key would repeat, and the game reads a repeat as a new press."""
        for _ in range(tries):
            self.hold(keys, seconds)
            try:
                return self.until(test, timeout=timeout, what=what)
            except AssertionError:
                if self.proc.poll() is not None:
                    raise
        raise AssertionError("%s never came after %d presses of %s" % (what, tries, "+".join(keys)))

    def game_over(self, timeout=20):
        """Escape until the grey fill starts, then "Game Over".  Escape is
        not pressed again once the fill runs: at the wait for a key it would
        end the game."""
        self.press_until(["Escape"], lambda s: all(s.board(19, c) == 8 for c in range(4, 14)),
                         "the grey fill")
        over = game_over_mask()
        s = self.until(lambda s: s.mask(108, 172, 72, 8) == over, timeout=timeout, what='"Game Over"')
        # the best score the game ends with, as its last picture shows it
        self.final_best = (s.score() or (None, None))[1]
        return s

    def finish(self):
        """game over and a key: returns the exit status.  A tap can be lost
        on a loaded machine (Wine's input most of all): a game still showing
        "Game Over" a few seconds on gets the key once more."""
        self.game_over()
        return self.end_with_key()

    def end_with_key(self, tries=4):
        """the key at "Game Over", again while the game still shows it
        unchanged 5 s later (more on a loaded machine): a tap can be lost
        there, Wine's input most of all; the exit status"""
        for _ in range(tries):
            self.key("Return")
            try:
                self.proc.wait(patience(5))
                break
            except subprocess.TimeoutExpired:
                pass
            try:
                still = self.shot().mask(108, 172, 72, 8) == game_over_mask() and self.proc.poll() is None
            except AssertionError:
                still = False            # the window went meanwhile: the game is ending
            if not still:
                break
        return self.wait()

    def shows_note(self, reason, timeout=20, settle=3.0):
        """waits for a failed save's note under "Game Over": its first line,
        then the reason, which fits on one line"""
        lines = [centred_mask("The best score was not saved:", NOTE_TOP),
                 centred_mask(reason, NOTE_TOP + 10)]
        return self.until(lambda s: all(s.mask(left, NOTE_TOP + 10 * i, len(m.split()[0]), 8) == m
                                        for i, (left, m) in enumerate(lines)),
                          timeout=timeout, settle=settle, what='the note "%s"' % reason)

    def finish_failing(self, reason, settle=3.0):
        """game over and a key, a save that fails: its note in the window
        until another key; returns the exit status"""
        self.game_over()
        self.key("Return")
        self.shows_note(reason, settle=settle)
        self.key("Return")
        return self.wait()

    def close(self):
        """stops the game if it still runs and removes its folder; closing
        twice, or a second copy after the first, does no harm"""
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
                self.window_gone()
            self.stderr_file.close()
        if self.owner and os.path.exists(self.dir):
            os.chmod(self.dir, 0o700)
            shutil.rmtree(self.base, ignore_errors=True)


class GameTest(unittest.TestCase):
    """Tests that share one private X server and give each game its own folder."""
    game_options = {}

    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def game(self, **kw):
        g = Game(self.x, **dict(self.game_options, **kw))
        self.addCleanup(g.close)
        return g


def shape(cells):
    """a piece's cells moved to the top-left: its shape wherever it is"""
    c0, r0 = min(c for c, _ in cells), min(r for _, r in cells)
    return {(c - c0, r - r0) for c, r in cells}


def read_wav(path):
    """(rate, left, right) of a 16-bit stereo capture"""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
    return rate, samples[0::2], samples[1::2]


def bursts(channel, rate, level=200, gap=0.05):
    """(start, length) in seconds of each stretch louder than level, merging
    stretches less than gap apart"""
    out = []
    last = None
    for i, v in enumerate(channel):
        if abs(v) > level:
            t = i / rate
            if out and t - last < gap:
                out[-1][1] = t - out[-1][0]
            else:
                out.append([t, 0.0])
            last = t
    return [tuple(b) for b in out]
