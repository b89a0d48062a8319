"""A second `bash scripts/start.sh` with nothing changed against the program alone: the time from the
command to the visible main window, under the current display or a private Xvfb. What start.sh adds
(its checks of packages, of the page's toolchain and of the build) should stay near 2 s at most.

    python3 bench/second_start.py [runs]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "shell", "e2e"))
import harness  # noqa: E402


def seconds_to_window(command):
    with tempfile.TemporaryDirectory(prefix="kestrino-start-", ignore_cleanup_errors=True) as folder:
        harness.APP = command[0]
        started = time.monotonic()
        app = harness.App(command[1:], env={"XDG_DATA_HOME": folder, "XDG_CACHE_HOME": folder}, automation=False)
        try:
            app.window()
            return time.monotonic() - started
        finally:
            app.stop()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    os.chdir(TOP)
    # The first start installs and builds whatever is missing; it is not measured.
    subprocess.run(["bash", "-c", "bash scripts/deps.sh && source scripts/page-tools.sh && use_supported_node && "
                    "([[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja >/dev/null) && ninja -C build kestrino"],
                   check=True, stdout=subprocess.DEVNULL)
    script = [seconds_to_window(["bash", "scripts/start.sh"]) for _ in range(runs)]
    alone = [seconds_to_window([os.path.join(TOP, "build", "src", "shell", "kestrino")]) for _ in range(runs)]
    script_s, alone_s = statistics.median(script), statistics.median(alone)
    print(f"second start.sh to window: median {script_s:.2f} s of {runs} runs")
    print(f"program alone to window:   median {alone_s:.2f} s of {runs} runs")
    print(f"start.sh adds {script_s - alone_s:.2f} s (ratio {script_s / alone_s:.2f})")


if __name__ == "__main__":
    main()
