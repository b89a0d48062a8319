"""Benchmarks of the shell, each against a baseline measured in the same run:
  - a no-op command's round trip from the page, against a bare web view's call answered at once
    (goal: median ≤ 0.3 ms);
  - frame-step, frame-back-step, a seek 10 s away and such a seek with a step pressed at once, made
    by the real page's keys and player adapter, versus the same on libmpv driven directly by a bare
    GTK window with the same drawing code, on 25, 60 and 120 fps videos, interleaved runs (goal for
    steps: ≤ 1.1×);
  - process start to the first drawn video frame (and to the page's ready video), the program versus
    that bare window, interleaved runs (goal: ≤ 1.2×);
  - memory (PSS of all processes of each) with a paused 1080p video, interleaved runs (goal: ≤ 1.5×).
Usage: python3 bench/shell_bench.py <build folder> [steps | start | memory]   (needs X: run under xvfb-run, or
it starts Xvfb)
With "steps" only the step, back-step and seek rows are measured, with "start" only the start rows, with
"memory" only the memory rows, each process's own PSS beside the total."""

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
MODE = sys.argv[2] if len(sys.argv) > 2 else "all"
if MODE not in ("all", "steps", "start", "memory"):
    sys.exit(f"unknown mode {MODE!r}: give steps, start, memory or nothing")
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
STEP_RUNS = 3
STARTS = 5
MEMORY_RUNS = 3
MEMORY_FIELDS = ("Pss", "Pss_Anon")
ROUND_TRIP_RUNS = 3
FIRST_FRAME_TIMEOUT_S = 30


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


def step_rows(rate, video):
    """Each operation at `rate` fps through the page against the bare window, STEP_RUNS rounds
    taking turns; the ratio is the median of each round's own ratio."""
    page, bare = {name: [] for name in OPERATIONS}, {name: [] for name in OPERATIONS}
    for _ in range(STEP_RUNS):
        through_page, direct = page_steps(video), baseline_steps(video)
        for name in OPERATIONS:
            page[name].append(through_page[name])
            bare[name].append(direct[name])
    for name in OPERATIONS:
        ratios = [value / anchor for value, anchor in zip(page[name], bare[name])]
        print(f"{name} at {rate} fps through the page: median {statistics.median(page[name]):.1f} ms vs "
              f"{statistics.median(bare[name]):.1f} ms for the bare window (each run the median of {STEPS}); "
              f"median ratio of {STEP_RUNS} interleaved runs {statistics.median(ratios):.2f} (goal ≤ 1.1)")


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


def process_name(pid):
    with open(f"/proc/{pid}/comm") as comm:
        return comm.read().strip()


def pss_by_process(pid):
    """MiB of PSS and of its anonymous part for `pid` and each process under it, summed per process
    name: {name: {"Pss": MiB, "Pss_Anon": MiB}}. The anonymous part is what other programs on the
    machine cannot share, so it varies less with what else runs than the pages of shared libraries."""
    by_name = {}
    for process in descendants(pid):
        try:
            name = process_name(process)
            with open(f"/proc/{process}/smaps_rollup") as rollup:
                fields = {line.split(":")[0]: int(line.split()[1]) for line in rollup if line.startswith("Pss")}
        except (OSError, ValueError, IndexError):
            continue
        sums = by_name.setdefault(name, dict.fromkeys(MEMORY_FIELDS, 0.0))
        for field in MEMORY_FIELDS:
            sums[field] += fields.get(field, 0) / 1024
    return by_name


def total_mib(run, field="Pss"):
    return sum(process[field] for process in run.values())


def memory_with_paused_video(command, env, ready):
    """PSS of `command` and each of its processes once `ready(process)` holds and a moment has passed."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env={**os.environ, **env, "KESTRINO_LOG": LOG_FILTER})
    try:
        ready(process)
        time.sleep(2)
        return pss_by_process(process.pid)
    finally:
        process.terminate()
        process.wait()


def memory_rows(baseline, programs, env):
    """PSS of the bare window and of each program with the paused video, MEMORY_RUNS rounds taking
    turns; the ratio is the median of each round's own ratio. The processes' own medians follow."""
    base, memory = [], {name: [] for name, _, _ in programs}
    for _ in range(MEMORY_RUNS):
        base.append(memory_with_paused_video(baseline, env, lambda p: wait_for_line(p.stdout, "ready")))
        for name, command, lines in programs:
            # Once the page is up as well: the first frame may come before it.
            memory[name].append(memory_with_paused_video(command, env, lambda p: wait_for_lines(p.stderr, lines)))
    base_totals = [total_mib(run) for run in base]
    for name, runs in memory.items():
        totals = [total_mib(run) for run in runs]
        ratios = [value / anchor for value, anchor in zip(totals, base_totals)]
        print(f"memory with a paused 1080p video, {name}: PSS median {statistics.median(totals):.1f} MiB vs "
              f"{statistics.median(base_totals):.1f} MiB for the bare window; median ratio of {len(runs)} interleaved "
              f"runs {statistics.median(ratios):.2f} (goal ≤ 1.5)")
        anonymous = [total_mib(run, "Pss_Anon") for run in runs]
        base_anonymous = [total_mib(run, "Pss_Anon") for run in base]
        print(f"    of which anonymous: median {statistics.median(anonymous):.1f} MiB vs "
              f"{statistics.median(base_anonymous):.1f} MiB; median ratio "
              f"{statistics.median(a / b for a, b in zip(anonymous, base_anonymous)):.2f}")
        processes = sorted({process for run in runs for process in run})
        print("    per process, median PSS (anonymous) MiB: " + ", ".join(
            f"{process} {median_of(runs, process, 'Pss'):.1f} ({median_of(runs, process, 'Pss_Anon'):.1f})"
            for process in processes))


def median_of(runs, process, field):
    return statistics.median(run[process][field] if process in run else 0 for run in runs)


def memory_only(full_hd, env):
    """The memory rows alone, for every program that is built."""
    programs = [(name, command, lines) for name, command, lines in measured_programs(full_hd)
                if os.path.exists(command[0])]
    memory_rows([BASELINE, "hold", full_hd], programs, env)


def measured_programs(full_hd):
    """The programs measured against the bare window: (name, command, log lines to wait for)."""
    return [("kestrino_test_app (test page)", [harness.APP, full_hd], [FIRST_FRAME_LINE]),
            ("kestrino (the page)", [os.path.join(BUILD, "src", "shell", "kestrino"), full_hd], list(START_LINES))]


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

        if MODE == "memory":
            return memory_only(full_hd, storage)
        if MODE == "all":
            app = harness.App(env=storage)
            page = harness.Page(app)
            try:
                round_trip(page)
            finally:
                page.close()
                app.stop()
        real = os.path.join(BUILD, "src", "shell", "kestrino")
        harness.APP, test_app = real, harness.APP
        for rate in () if MODE == "start" else STEP_RATES:
            stepping = harness.make_video(os.path.join(folder, f"steps-{rate}.mp4"),
                                          f"testsrc2=size=640x360:rate={rate}", STEP_VIDEO_SECONDS)
            step_rows(rate, stepping)
        harness.APP = test_app
        if MODE == "steps":
            return

        programs = [program for program in measured_programs(full_hd) if os.path.exists(program[1][0])]
        baseline = [BASELINE, "hold", full_hd]
        base, times = interleaved_starts(baseline, programs, storage)
        start_rows(base, times)
        if MODE == "start":
            return
        # A program that never draws the video (a page that does not open the command line's video)
        # has nothing to measure at rest.
        drawing = [program for program in programs if None not in times[program[0]][FIRST_FRAME_LINE]]
        memory_rows(baseline, drawing, storage)

if __name__ == "__main__":
    main()
