"""Benchmarks of the shell, each against a baseline measured in the same run:
  - a no-op command's round trip from the page, against a bare web view's call answered at once
    (goal: median ≤ 0.3 ms);
  - frame-step, frame-back-step, a seek 10 s away and such a seek with a step pressed at once, made
    by the real page's keys and player adapter, versus the same on libmpv driven directly by a bare
    GTK window with the same drawing code, on 25, 60 and 120 fps videos (goal for steps: ≤ 1.1×);
  - process start to the first drawn video frame (and to the page's ready video), the program versus
    that bare window, interleaved runs (goal: ≤ 1.2×);
  - memory (PSS of all processes of each) with a paused 1080p video, interleaved runs (goal: ≤ 1.5×).
Usage: python3 bench/shell_bench.py <build folder> [steps | start]   (needs X: run under xvfb-run, or it starts Xvfb)
With "steps" only the step, back-step and seek rows are measured, with "start" only the start rows."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "shell", "e2e"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
STEPS_ONLY = sys.argv[2:] == ["steps"]
START_ONLY = sys.argv[2:] == ["start"]
os.environ.setdefault("KESTRINO_TEST_APP", os.path.join(BUILD, "tests", "shell", "kestrino_test_app"))
import harness  # noqa: E402  (needs the environment above)

BASELINE = os.path.join(BUILD, "bench", "shell_baseline")
PAGE_CALL_BASELINE = os.path.join(BUILD, "bench", "page_call_baseline")
FIRST_FRAME_LINE = "rendering the first video frame"
# What start-up is measured to: the first drawn frame, and the page showing the video as ready.
START_LINES = {FIRST_FRAME_LINE: "first frame", "openVideo: ready": "the page's ready video"}
LOG_FILTER = "warn,kestrino_lib=info,kestrino_lib::mpv=debug"
ROUND_TRIPS = 2000
STEPS = 30
STARTS = 5
MEMORY_RUNS = 3
ROUND_TRIP_RUNS = 3
FIRST_FRAME_TIMEOUT_S = 30


def ratio_line(name, value, baseline, unit, goal):
    print(f"{name}: {value:.3f} {unit} vs {baseline:.3f} {unit}: ratio {value / baseline:.2f} (goal ≤ {goal})")


def page_batches(page):
    # The page's clock counts whole milliseconds, so calls are timed in batches of 20.
    return page.execute_async("""
        const batches = [];
        for (let i = 0; i < 200; i += 1) await __KESTRINO__.invoke('video_surface_id');
        for (let b = 0; b < args[0] / 20; b += 1) {
          const started = performance.now();
          for (let i = 0; i < 20; i += 1) await __KESTRINO__.invoke('video_surface_id');
          batches.push((performance.now() - started) / 20);
        }
        return batches;
    """, ROUND_TRIPS)


def bare_batches():
    out = subprocess.run([PAGE_CALL_BASELINE, str(ROUND_TRIPS)], capture_output=True, text=True, check=True,
                         timeout=300).stdout
    return json.loads(out.strip().splitlines()[-1])


def round_trip(page):
    """The program's no-op command from its page against a bare web view's call answered at once,
    ROUND_TRIP_RUNS rounds taking turns; the ratio is the median of each round's own ratio."""
    program, bare = [], []
    for _ in range(ROUND_TRIP_RUNS):
        program.append(statistics.median(page_batches(page)))
        bare.append(statistics.median(bare_batches()))
    ratios = [value / anchor for value, anchor in zip(program, bare)]
    print(f"no-op command round trip from the page: median {statistics.median(program):.3f} ms (batches of 20, "
          f"{ROUND_TRIPS} calls a run) vs {statistics.median(bare):.3f} ms for a bare web view's call; median "
          f"ratio of {len(ratios)} interleaved runs {statistics.median(ratios):.2f} (goal: median ≤ 0.3 ms)")


STEP_RATES = (25, 60, 120)
STEP_VIDEO_SECONDS = 16
OPERATIONS = ("frame-step", "frame-back-step", "seek", "seek-then-step")


def page_steps(video):
    """Median milliseconds of each operation made with the real page's keys (→, ←, L and J, L or J
    then →), from the key to libmpv's report of the frame it lands on. Operations follow one another
    at once, so work the page does after a landing counts against the next one."""
    storage = tempfile.mkdtemp(prefix="kestrino-bench-steps-")
    app = harness.App([video], env={"XDG_DATA_HOME": os.path.join(storage, "data"),
                                    "XDG_CACHE_HOME": os.path.join(storage, "cache")})
    try:
        page = harness.Page(app, ready="return !!document.querySelector('.stage--ready')")
        try:
            return page.execute_async("""
                const [count] = args;
                let position = null;
                let restarted = false;
                let waiter = null;
                const unlisten = await __KESTRINO__.listen('mpv-event-main', (e) => {
                  if (e.event === 'playback-restart') restarted = true;
                  else if (e.event === 'property-change' && e.name === 'time-pos' && typeof e.data === 'number') {
                    position = e.data;
                  } else return;
                  if (waiter && waiter.test(position, restarted)) { waiter.resolve(); waiter = null; }
                });
                const press = (code) => window.dispatchEvent(
                  new KeyboardEvent('keydown', {code, bubbles: true, cancelable: true}));
                const fps = Number(await __KESTRINO__.invoke('libmpv|get_property',
                  {windowLabel: 'main', name: 'container-fps', format: 'double'}));
                const half = 0.5 / fps;
                const timed = async (codes, test) => {
                  const landed = new Promise((resolve) => { waiter = {test, resolve}; });
                  restarted = false;
                  const started = performance.now();
                  for (const code of codes) press(code);
                  await landed;
                  return performance.now() - started;
                };
                const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
                // Start on a frame 3 s in: seeks then go between about 3 s and 13 s.
                press('KeyL'); press('KeyJ');
                await new Promise((resolve) => setTimeout(resolve, 1500));
                position = Number(await __KESTRINO__.invoke('libmpv|get_property',
                  {windowLabel: 'main', name: 'time-pos', format: 'double'}));
                const result = {};
                const run = async (name, codes, test) => {
                  const times = [];
                  for (let i = 0; i < count; i += 1) {
                    const from = position;
                    times.push(await timed(codes(from), (now, restart) => test(from, now, restart)));
                  }
                  result[name] = median(times);
                };
                // A seek has landed once libmpv has restarted and reported the frame.
                const jump = (from) => (from < 8 ? 'KeyL' : 'KeyJ');
                const target = (from) => (from < 8 ? from + 10 : from - 10);
                await run('frame-step', () => ['ArrowRight'], (from, now) => now > from + half);
                await run('frame-back-step', () => ['ArrowLeft'], (from, now) => now < from - half);
                await run('seek', (from) => [jump(from)],
                  (from, now, restart) => restart && Math.abs(now - target(from)) < half);
                await run('seek-then-step', (from) => [jump(from), 'ArrowRight'],
                  (from, now) => now > target(from) + half && now < target(from) + 3 * half);
                await unlisten();
                return result;
            """, STEPS)
        finally:
            page.close()
    finally:
        app.stop()


def baseline_steps(video):
    done = subprocess.run([BASELINE, "steps", str(STEPS), video], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"the bare window failed ({done.returncode}): {done.stderr[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def time_to_lines(command, env, texts):
    """Seconds from starting `command` until it logs a line holding each of `texts` (then it is
    stopped); a text not seen within FIRST_FRAME_TIMEOUT_S has None."""
    env = {**os.environ, **env, "KESTRINO_LOG": LOG_FILTER}
    seen = dict.fromkeys(texts)
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    timer = threading.Timer(FIRST_FRAME_TIMEOUT_S, process.terminate)
    timer.start()
    try:
        for line in process.stderr:
            for text in texts:
                if seen[text] is None and text in line:
                    seen[text] = time.monotonic() - started
            if None not in seen.values():
                break
        return seen
    finally:
        timer.cancel()
        process.terminate()
        process.wait()


def interleaved_starts(baseline, programs, env):
    """Start times of the bare window and of each program, STARTS rounds taking turns, so that a
    busy machine weighs on all of them alike. Each program: {text: [seconds per round]}."""
    base, times = [], {name: {text: [] for text in lines} for name, _, lines in programs}
    for _ in range(STARTS):
        base.append(time_to_lines(baseline, env, [FIRST_FRAME_LINE])[FIRST_FRAME_LINE])
        for name, command, lines in programs:
            for text, seconds in time_to_lines(command, env, lines).items():
                times[name][text].append(seconds)
    return base, times


def start_rows(base, times):
    for name, lines in times.items():
        for text, runs in lines.items():
            what = START_LINES[text]
            if None in runs or None in base:
                print(f"start to {what}, {name}: not within {FIRST_FRAME_TIMEOUT_S} s in every run")
                continue
            ratios = [value / anchor for value, anchor in zip(runs, base)]
            print(f"start to {what}, {name}: median {statistics.median(runs) * 1000:.0f} ms vs "
                  f"{statistics.median(base) * 1000:.0f} ms for the bare window's first frame; median ratio of "
                  f"{len(runs)} interleaved runs {statistics.median(ratios):.2f} (goal ≤ 1.2)")


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue += children.get(current, [])
    return found


def pss_mib(pid):
    total_kib = 0
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/smaps_rollup") as rollup:
                total_kib += next(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total_kib / 1024


def memory_with_paused_video(command, env, ready):
    """PSS of `command` and all its processes once `ready(process)` holds and a moment has passed."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env={**os.environ, **env, "KESTRINO_LOG": LOG_FILTER})
    try:
        ready(process)
        time.sleep(2)
        return pss_mib(process.pid)
    finally:
        process.terminate()
        process.wait()


def memory_rows(baseline, programs, env):
    """PSS of the bare window and of each program with the paused video, MEMORY_RUNS rounds taking
    turns; the ratio is the median of each round's own ratio."""
    base, memory = [], {name: [] for name, _, _ in programs}
    for _ in range(MEMORY_RUNS):
        base.append(memory_with_paused_video(baseline, env, lambda p: wait_for_line(p.stdout, "ready")))
        for name, command, lines in programs:
            # Once the page is up as well: the first frame may come before it.
            memory[name].append(memory_with_paused_video(command, env, lambda p: wait_for_lines(p.stderr, lines)))
    for name, runs in memory.items():
        ratios = [value / anchor for value, anchor in zip(runs, base)]
        print(f"memory with a paused 1080p video, {name}: PSS median {statistics.median(runs):.1f} MiB vs "
              f"{statistics.median(base):.1f} MiB for the bare window; median ratio of {len(runs)} interleaved "
              f"runs {statistics.median(ratios):.2f} (goal ≤ 1.5)")


def wait_for_line(stream, text):
    wait_for_lines(stream, [text])


def wait_for_lines(stream, texts):
    missing = set(texts)
    for line in stream:
        missing = {text for text in missing if text not in line}
        if not missing:
            return
    raise RuntimeError(f"no lines with {missing!r}")


def main():
    harness.ensure_display()
    with tempfile.TemporaryDirectory(prefix="kestrino-bench-") as folder:
        full_hd = harness.numbered_video(os.path.join(folder, "full-hd.mp4"), seconds=4, size="1920x1080")
        storage = {"XDG_DATA_HOME": os.path.join(folder, "data"), "XDG_CACHE_HOME": os.path.join(folder, "cache")}

        if not (STEPS_ONLY or START_ONLY):
            app = harness.App(env=storage)
            page = harness.Page(app)
            try:
                round_trip(page)
            finally:
                page.close()
                app.stop()
        real = os.path.join(BUILD, "src", "shell", "kestrino")
        harness.APP, test_app = real, harness.APP
        for rate in () if START_ONLY else STEP_RATES:
            stepping = harness.make_video(os.path.join(folder, f"steps-{rate}.mp4"),
                                          f"testsrc2=size=640x360:rate={rate}", STEP_VIDEO_SECONDS)
            through_page = page_steps(stepping)
            direct = baseline_steps(stepping)
            for name in OPERATIONS:
                ratio_line(f"{name} at {rate} fps through the page (median of {STEPS})", through_page[name],
                           direct[name], "ms", 1.1)
        harness.APP = test_app
        if STEPS_ONLY:
            return

        programs = [("kestrino_test_app (test page)", [harness.APP, full_hd], [FIRST_FRAME_LINE])]
        real = os.path.join(BUILD, "src", "shell", "kestrino")
        if os.path.exists(real):
            programs.append(("kestrino (the page)", [real, full_hd], list(START_LINES)))
        baseline = [BASELINE, "hold", full_hd]
        base, times = interleaved_starts(baseline, programs, storage)
        start_rows(base, times)
        if START_ONLY:
            return
        # A program that never draws the video (a page that does not open the command line's video)
        # has nothing to measure at rest.
        drawing = [program for program in programs if None not in times[program[0]][FIRST_FRAME_LINE]]
        memory_rows(baseline, drawing, storage)

if __name__ == "__main__":
    main()
