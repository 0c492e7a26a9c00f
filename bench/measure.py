"""Measures the game from inside (Google Benchmark) and from outside (the
real binary in a private Xvfb), and prints the figures.

usage: measure.py BUILD_DIR [--seconds N]
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK      # utime + stime, all threads


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def game(x, build, **kw):
    return harness.Game(x, binary=os.path.join(build, "blockwell"), **kw)


def cpu_share(proc, window_name, env, seconds, hold_key=None):
    """CPU used over `seconds` once the window is up, as a share of one core"""
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % window_name],
                   env=env, check=True, capture_output=True, timeout=20)
    time.sleep(0.5)
    if hold_key:
        w = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % window_name],
                           env=env, capture_output=True, text=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", w], env=env, check=True)
        subprocess.run(["xdotool", "keydown", hold_key], env=env, check=True)
    c0, t0 = cpu_seconds(proc.pid), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(proc.pid), time.monotonic()
    if hold_key:
        subprocess.run(["xdotool", "keyup", hold_key], env=env, check=True)
    return (c1 - c0) / (t1 - t0)


# The largest file the game reads (512 KiB), one half and twice as large:
# the library walks every line of its file at each lookup, so lines cost.
BIG_FILES = [("x = 1 lines", b"x = 1\n"), ("empty CRLF lines", b"\r\n")]


def big_files(x, build, env, runs=3):
    """{(kind, KiB): (first picture, save)}: medians, in seconds, for an
    allegro.cfg of that size beside the game, its [s] at the end"""
    figures = []
    for kib in (256, 512, 1024):
        for kind, line in BIG_FILES:
            times = []
            for _ in range(runs):
                body = line * ((kib * 1024 - 16) // len(line)) + b"[s]\nh = 5\n"
                g = game(x, build, config=body)
                probe = subprocess.Popen([os.path.join(build, "bench", "first_picture")], env=env,
                                         stdout=subprocess.PIPE, text=True)
                t0 = time.monotonic()
                g.start()
                out = dict(line.split() for line in probe.communicate(timeout=30)[0].splitlines())
                g.wait_window()
                g.hold(["Escape"], 0.2)
                time.sleep(2.5)                  # the grey fill, then "Game Over"
                t1 = time.monotonic()
                g.key("Return")
                g.wait(30)
                times.append((float(out["drawn"]) - t0, time.monotonic() - t1))
                g.close()
            figures.append(((kind, kib), (statistics.median(t[0] for t in times),
                                          statistics.median(t[1] for t in times))))
    return figures


def main():
    build = sys.argv[1]
    seconds = float(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 10.0
    x = harness.Xvfb()
    env = {"DISPLAY": x.display, "PATH": os.environ["PATH"], "HOME": tempfile.mkdtemp()}
    with open(os.path.join(env["HOME"], ".asoundrc"), "w") as f:
        f.write(harness.NULL_ASOUNDRC)
    try:
        print("== per-frame work (Google Benchmark, medians of 15 runs)")
        subprocess.run([os.path.join(build, "bench", "bench_frame")], env=env, check=True)

        print("\n== the real binary, from outside (%g s each)" % seconds)
        floor = subprocess.Popen([os.path.join(build, "bench", "idle_window")], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        idle = cpu_share(floor, "idle_window", env, seconds)
        floor.terminate()
        floor.wait()

        g = game(x, build).start()
        played = cpu_share(g.proc, "blockwell", g.env, seconds, hold_key="Left")
        rss = peak_rss_kib(g.proc.pid)
        g.close()

        starts = []
        for _ in range(7):
            g = game(x, build)
            probe = subprocess.Popen([os.path.join(build, "bench", "first_picture")], env=env,
                                     stdout=subprocess.PIPE, text=True)
            t0 = time.monotonic()
            g.start()
            out = dict(line.split() for line in probe.communicate(timeout=15)[0].splitlines())
            starts.append((float(out["mapped"]) - t0, float(out["drawn"]) - t0))
            g.close()
        mapped = statistics.median(s[0] for s in starts)
        drawn = statistics.median(s[1] for s in starts)
        big = big_files(x, build, env)

        print("%-44s %10s" % ("figure", "value"))
        print("%-44s %9.2f%%" % ("CPU, floor (window + rest(50) loop)", idle * 100))
        print("%-44s %9.2f%%" % ("CPU, blockwell with Left held", played * 100))
        print("%-44s %10.2f" % ("CPU ratio to the floor", played / idle if idle else float("nan")))
        print("%-44s %7.1f MiB" % ("peak resident memory", rss / 1024))
        print("%-44s %8.1f ms" % ("start to window mapped (median of 7)", mapped * 1000))
        print("%-44s %8.1f ms" % ("start to first picture (median of 7)", drawn * 1000))
        for (kind, kib), (first, save) in big:
            print("%-44s %8.1f ms" % ("%d KiB of %s: start to first picture" % (kib, kind), first * 1000))
            print("%-44s %8.1f ms" % ("%d KiB of %s: the save, key to exit" % (kib, kind), save * 1000))
    finally:
        x.stop()

    if "--no-profile" not in sys.argv:
        print("\n== where composing a frame goes (callgrind, instructions)")
        out = os.path.join(env["HOME"], "callgrind.out")
        x = harness.Xvfb()
        try:
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                            os.path.join(build, "bench", "bench_frame"), "--benchmark_filter=compose",
                            "--benchmark_min_time=0.01", "--benchmark_repetitions=1"],
                           env=dict(env, DISPLAY=x.display), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            x.stop()
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                                capture_output=True, text=True).stdout
        cost = {}
        for line in report.splitlines():
            m = re.match(r"\s*([\d,]+) \([^)]*\)\s+\S*:(compose_frame\(\)|_normal_rectfill|_linear_hline8|"
                         r"textprintf_ex|draw_block\(int, int, int\))", line)
            if m and m.group(2) not in cost:
                cost[m.group(2)] = int(m.group(1).replace(",", ""))
        total = cost.get("compose_frame()", 0)
        for name in ("_normal_rectfill", "_linear_hline8", "textprintf_ex"):
            if total:
                print("%-44s %9.1f%%" % ("%s, share of compose_frame" % name, 100 * cost.get(name, 0) / total))


if __name__ == "__main__":
    main()
