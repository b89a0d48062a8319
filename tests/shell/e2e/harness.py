"""Runs the real application under X and drives its page through WebKitWebDriver (W3C WebDriver
over HTTP), with real libmpv on videos made by ffmpeg. Standard library only.

The tests run beside builds and other tests that load every processor, where a start or a frame can
take many times as long as on a quiet machine. So a test never sleeps for an outcome: it waits for
the condition that shows it, through `wait_until` and the waits built on it here, and the limits
below are far above what any of them needs on a quiet machine: only a wrong behaviour reaches them."""

import atexit
import json
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

APP = os.environ.get("KESTRINO_TEST_APP", "kestrino_test_app")
X11_TOOL = os.environ.get("KESTRINO_X11_TOOL", "x11_tool")
WINDOW_TITLE = "^Kestrino$"
# The program's start: its window, WebKit's web process and the page.
START_TIMEOUT_S = 240
# Anything else the test's own step brings about: a frame shown, a text changed, a log line written.
TIMEOUT_S = 90
# A script of the page that itself waits (for a player event, say) answers within this.
SCRIPT_TIMEOUT_S = 300


def ensure_display():
    """Uses the display the tests were started on; without one, starts a private Xvfb."""
    if os.environ.get("DISPLAY"):
        return
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    atexit.register(xvfb.terminate)


def sandbox_environment():
    """WebKit runs its page in a bubblewrap sandbox, which cannot start where "/" is not a mount
    point (a bare chroot, as the clean-machine check uses). The tests are about the program, not
    the sandbox: there the page runs without it, and the tests say so once."""
    try:
        works = subprocess.run(["bwrap", "--ro-bind", "/", "/", "true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL).returncode == 0
    except FileNotFoundError:
        works = True
    if works:
        return {}
    print("note: bubblewrap cannot start here; the page runs without WebKit's sandbox", flush=True)
    return {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}


SANDBOX_ENV = sandbox_environment()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(test, timeout_s=TIMEOUT_S, what="the condition"):
    """The first true value of `test()`, asked again and again for up to `timeout_s`."""
    deadline = time.monotonic() + timeout_s
    value = None
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    seen = "" if value is None or value is False else f"; last seen: {value!r:.300}"
    raise TimeoutError(f"timed out after {timeout_s} s waiting for {what}{seen}")


# The temporary file of an atomic write: a dot, the target's name, a dot, 16 hex digits, ".tmp". It
# is renamed to the target once complete, so it is never the finished file.
ATOMIC_TEMPORARY = re.compile(r"\..+\.[0-9a-f]{16}\.tmp")


def finished_file(folder, name, complete, timeout_s=TIMEOUT_S):
    """The path of the file in `folder` whose whole name matches `name` (a regular expression), once
    `complete` accepts its bytes as the whole file: a file still being written is not taken yet, and
    an atomic write's temporary file never is, whatever `name` matches."""
    pattern = re.compile(name)

    def finished():
        for entry in sorted(os.listdir(folder)):
            if ATOMIC_TEMPORARY.fullmatch(entry) or not pattern.fullmatch(entry):
                continue
            path = os.path.join(folder, entry)
            try:
                with open(path, "rb") as written:
                    content = written.read()
            except (FileNotFoundError, IsADirectoryError):
                continue
            if complete(content):
                return path
        return None

    try:
        return wait_until(finished, timeout_s, f"a finished file {name} in {folder}")
    except TimeoutError as timeout:
        raise TimeoutError(f"{timeout}; the folder holds {sorted(os.listdir(folder))}") from None


def reads(pid, path):
    """Whether process `pid` is opening `path` or holds it open, as a reader of a FIFO that nobody
    writes stays."""
    return _holds_open(pid, path) or _opening(pid, path)


def _holds_open(pid, path):
    for descriptor in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{descriptor}") == path:
                return True
        except OSError:
            continue
    return False


def _opening(pid, path):
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/syscall") as syscall:
                numbers = syscall.read().split()
        except OSError:
            continue
        # openat(2) is system call 257 on x86-64; its second argument is the path.
        if numbers and numbers[0] == "257":
            try:
                opened = _process_string(pid, int(numbers[2], 16))
            except OSError:
                continue
            if opened == path:
                return True
    return False


def _process_string(pid, address):
    with open(f"/proc/{pid}/mem", "rb") as memory:
        memory.seek(address)
        return memory.read(4096).split(b"\0", 1)[0].decode(errors="replace")


class App:
    """One run of the application; with `automation`, WebDriver can attach to it."""

    def __init__(self, args=(), env=None, automation=True):
        ensure_display()
        self.inspector_port = free_port()
        self.env = dict(os.environ)
        self.env.update(SANDBOX_ENV)
        self.env.update(env or {})
        command = [APP]
        if automation:
            self.env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector_port}"
            command.append("--automation")
        command += list(args)
        self.log_file = tempfile.NamedTemporaryFile(prefix="kestrino-app-", suffix=".log", delete=False)
        self.process = subprocess.Popen(command, stdout=self.log_file, stderr=subprocess.STDOUT, env=self.env)
        self._window = None

    def window(self):
        """The X window id of the visible main window."""
        if self._window is None:
            def find():
                if self.process.poll() is not None:
                    raise AssertionError(f"the program ended with exit code {self.process.returncode} before its "
                                         f"window showed; its log:\n{self.log()[-4000:]}")
                found = subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", WINDOW_TITLE],
                    capture_output=True, text=True)
                return found.stdout.split()[0] if found.stdout.split() else None
            try:
                self._window = wait_until(find, START_TIMEOUT_S, "the main window")
            except TimeoutError as timeout:
                raise TimeoutError(f"{timeout}; the program's log:\n{self.log()[-4000:]}") from None
        return self._window

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window()],
                               capture_output=True, text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in shell.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def raise_window(self):
        """Puts the window above any other on the display, so that screen captures show it."""
        subprocess.run(["xdotool", "windowraise", self.window()], check=True)

    def close(self, timeout_s=START_TIMEOUT_S):
        """Asks the window to close as a window manager does and returns the exit code. GTK on a bare
        X server may drop a close request that comes while the window is still settling on a busy
        machine, so the request is repeated until the program ends; the program itself ignores
        requests while it is closing. Once the window is gone, the program is ending: it is only
        waited for."""
        deadline = time.monotonic() + timeout_s
        window_gone = False
        while time.monotonic() < deadline:
            if not window_gone:
                asked = subprocess.run([X11_TOOL, "close", self.window()])
                window_gone = asked.returncode == 3
                if asked.returncode not in (0, 3):
                    raise AssertionError(f"{X11_TOOL} close failed with exit code {asked.returncode}")
            try:
                return self.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                pass
        raise AssertionError(f"the program did not end within {timeout_s} s; its log:\n{self.log()[-4000:]}")

    def log(self):
        """What the program has logged; while it runs, its whole lines only, so that a line it is
        still writing is never read cut short."""
        running = self.process.poll() is None
        with open(self.log_file.name, "rb") as log:
            text = log.read()
        if running:
            text = text[:text.rfind(b"\n") + 1]
        return text.decode("utf-8", errors="replace")

    def wait_for_log(self, text, timeout_s=TIMEOUT_S):
        """The program's log once it holds `text`."""
        return wait_until(lambda: text in self.log() and self.log(), timeout_s, repr(text))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log_file.close()
        os.unlink(self.log_file.name)


class WebDriverError(Exception):
    def __init__(self, status, value):
        super().__init__(f"{status}: {value}")
        self.value = value


class Page:
    """A WebDriver session on the application's page, through its own WebKitWebDriver."""

    def __init__(self, app, ready="return !!window.testPage"):
        self.port = free_port()
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", f"--target=127.0.0.1:{app.inspector_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._driver_ready, START_TIMEOUT_S, "WebKitWebDriver")
        self.session = wait_until(self._try_new_session, START_TIMEOUT_S, "a WebDriver session")
        self.session_request("POST", "/timeouts", {"script": SCRIPT_TIMEOUT_S * 1000})
        self.wait_for(ready, timeout_s=START_TIMEOUT_S, what="the page")

    def _driver_ready(self):
        try:
            self._request("GET", "/status")
            return True
        except (OSError, WebDriverError):
            return False

    def _try_new_session(self):
        try:
            return self._request("POST", "/session", {"capabilities": {}})["sessionId"]
        except WebDriverError:
            return None

    def _request(self, method, path, body=None, timeout_s=SCRIPT_TIMEOUT_S + 60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout_s) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as failure:
            raise WebDriverError(failure.code, json.loads(failure.read() or b"{}").get("value")) from None

    def session_request(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.session_request("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, body, *args):
        """Runs `body`, an async function body of the page with `args` as `args`, and returns its value;
        a rejection comes back as {"__failure": message}."""
        script = ("const done = arguments[arguments.length - 1];"
                  "const args = Array.from(arguments).slice(0, -1);"
                  f"(async () => {{ {body} }})().then(done, (e) => done({{__failure: String(e && e.message || e)}}));")
        return self.session_request("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args):
        """One command through the shell API of the program's own page: its answer; a failure fails the test."""
        answer = self.execute_async("return await __KESTRINO__.invoke(args[0], args[1]);", command, args)
        if isinstance(answer, dict) and "__failure" in answer:
            raise AssertionError(f"{command} failed: {answer['__failure']}")
        return answer

    def call(self, cmd, args=None):
        """One invoke through the page's shell API: {"ok": True, "value": …} or {"ok": False, "error": …}."""
        return self.execute_async("return testPage.settle(args[0], args[1]);", cmd, args if args is not None else {})

    def wait_for(self, script, *args, timeout_s=TIMEOUT_S, what=None):
        """The first true value that `script` returns on the page."""
        return wait_until(lambda: self.execute(script, *args), timeout_s, what or repr(script))

    def wait_for_value(self, script, expected, *args, timeout_s=TIMEOUT_S, what=None):
        """Waits until `script` returns `expected` on the page."""
        seen = []

        def arrived():
            seen.append(self.execute(script, *args))
            return seen[-1] == expected

        try:
            wait_until(arrived, timeout_s, what or f"{expected!r} from {script!r}")
        except TimeoutError as timeout:
            raise TimeoutError(f"{timeout}; the page answered {seen[-1]!r:.300}") from None

    def choose(self, selector):
        """Chooses the option of a select that `selector` matches the way a user does, with trusted input
        and change events (WebKitGTK's WebDriver clicks options only)."""
        found = self.session_request("POST", "/element", {"using": "css selector", "value": selector})
        self.session_request("POST", f"/element/{next(iter(found.values()))}/click", {})

    def close(self):
        try:
            self.session_request("DELETE", "")
        except (OSError, WebDriverError):
            pass
        self.driver.terminate()
        self.driver.wait()


def private_storage(folder):
    """The environment that keeps the page's storage and the notes in `folder`, away from the user's."""
    return {"XDG_DATA_HOME": os.path.join(folder, "data"), "XDG_CACHE_HOME": os.path.join(folder, "cache")}


class PageTestCase(unittest.TestCase):
    """Test cases that share one running application and a WebDriver session on its page; `prepare`
    may put files into the class's temporary folder first."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kestrino-e2e-")
        cls.prepare(cls.folder.name)
        cls.app = App()
        cls.page = Page(cls.app)

    @classmethod
    def prepare(cls, folder):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.app.stop()
        cls.folder.cleanup()


class ReadyVideoTestCase(unittest.TestCase):
    """Test cases that share one run of the program, started by `open_with` on a path given on its command
    line, once its page shows a video ready; the class's `folder` holds the page's storage and the notes."""

    @classmethod
    def make_folder(cls, prefix):
        # The web process may still write its shader cache while the folder goes.
        cls.folder = tempfile.TemporaryDirectory(prefix=prefix, ignore_cleanup_errors=True)
        return cls.folder.name

    @classmethod
    def open_with(cls, path):
        cls.app = App([path], env=private_storage(cls.folder.name))
        cls.page = Page(cls.app, ready="return !!document.querySelector('.stage--ready')")

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.app.stop()
        cls.folder.cleanup()


def make_video(path, source, seconds, video_filter=None):
    """A small H.264 file from an ffmpeg test source such as "testsrc2=size=640x360:rate=25"."""
    command = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"{source}:duration={seconds}"]
    if video_filter:
        command += ["-vf", video_filter]
    subprocess.run(command + ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "50", path], check=True)
    return path


def numbered_video(path, rate=25, seconds=4, size="640x360"):
    """testsrc2 with each frame's number drawn large, so neighbouring frames differ clearly."""
    return make_video(path, f"testsrc2=size={size}:rate={rate}", seconds,
                      "drawtext=text='%{frame_num}':fontsize=96:fontcolor=white:box=1:boxcolor=black:x=40:y=40")


def checked_png(path, tool):
    """`path`, once it is known to hold a PNG: a tool that wrote another format fails here, not later."""
    with open(path, "rb") as picture:
        if picture.read(8) != b"\x89PNG\r\n\x1a\n":
            raise RuntimeError(f"{tool} did not write a PNG to {path}")
    return path


def decoded_frame(video, index, out_path):
    """Frame `index` of `video` as ffmpeg decodes it, as PNG."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-vf", f"select=eq(n\\,{index})", "-vsync", "0",
                    "-frames:v", "1", out_path], check=True)
    return checked_png(out_path, "ffmpeg")


def psnr(first, second):
    """Peak signal-to-noise ratio of two same-sized images in dB (inf when identical)."""
    result = subprocess.run(["ffmpeg", "-v", "info", "-i", first, "-i", second, "-lavfi", "psnr", "-f", "null", "-"],
                            capture_output=True, text=True, check=True)
    found = re.search(r"average:(\S+)", result.stderr)
    return float("inf") if found.group(1) == "inf" else float(found.group(1))


def screen_pixel(x, y):
    """(r, g, b) of one pixel of the whole X screen."""
    with tempfile.NamedTemporaryFile(suffix=".png") as shot:
        subprocess.run(["import", "-window", "root", shot.name], check=True)
        text = subprocess.run(["convert", checked_png(shot.name, "ImageMagick's import"), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                              capture_output=True, text=True, check=True).stdout
    r, g, b = re.search(r"\((\d+),(\d+),(\d+)", text.replace(" ", "")).groups()
    return int(r), int(g), int(b)


def screen_column(x, top, height):
    """(r, g, b) of each pixel of the X screen's column `x`, from row `top` down, `height` rows."""
    grab = subprocess.run(["import", "-window", "root", "-crop", f"1x{height}+{x}+{top}", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout
    return [tuple(grab[row * 3:row * 3 + 3]) for row in range(len(grab) // 3)]
