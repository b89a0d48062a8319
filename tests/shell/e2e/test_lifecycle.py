"""Start and end of the program: the window, the failure without a display, storage that survives
a restart, automation only on request, the close that lets the page finish first, and a close while
work still runs off the main thread."""

import http.server
import os
import subprocess
import tempfile
import threading
import time
import unittest

import harness


class ShellLifecycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kestrino-lifecycle-")
        cls.video = harness.numbered_video(os.path.join(cls.folder.name, "clip.mp4"), seconds=2)
        # Each run keeps its storage in the test's folder, away from the user's.
        cls.env = {"XDG_DATA_HOME": os.path.join(cls.folder.name, "data"),
                   "XDG_CACHE_HOME": os.path.join(cls.folder.name, "cache"),
                   "KESTRINO_LOG": "info,kestrino_lib::mpv=debug"}

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def start(self, *args, automation=False, env=None):
        app = harness.App(args, env={**self.env, **(env or {})}, automation=automation)
        self.addCleanup(app.stop)
        return app

    def test_without_a_display_the_start_fails_with_exit_code_101(self):
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([harness.APP], env=env, capture_output=True, text=True,
                                timeout=harness.START_TIMEOUT_S)
        self.assertEqual(result.returncode, 101)
        self.assertIn("[kestrino panic] panicked at ", result.stderr)
        self.assertIn("Failed to setup app: cannot open display", result.stderr)

    def test_the_window_is_centred_with_its_size_limits_title_and_icon(self):
        app = self.start()
        window = app.window()  # found by its title "Kestrino"
        x, y, width, height = app.geometry()
        self.assertEqual((width, height), (1280, 820))
        screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, check=True)
        screen_width, screen_height = map(int, screen.stdout.split())
        self.assertEqual((x, y), (max(0, (screen_width - 1280) // 2), max(0, (screen_height - 820) // 2)))
        properties = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"],
                                    capture_output=True, text=True, check=True).stdout
        self.assertIn("program specified minimum size: 960 by 620", properties)
        # The icon is set once the window has painted, so as not to hold its start.
        def icon():
            shown = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True, text=True).stdout
            return "Icon (32 x 32)" in shown
        harness.wait_until(icon, what="the window's icon")
        self.assertNotIn("failed to load the default window icon", app.log())

    def test_close_with_a_player_lets_the_page_finish_then_ends_the_player_first(self):
        app = self.start(self.video)  # the page opens a video named on the command line
        app.wait_for_log("rendering the first video frame")
        # The player starts before the page: the page must be up to be asked.
        app.wait_for_log("page start")
        self.assertEqual(app.close(), 0)
        log = app.log()
        answered = log.index("[frontend] before-close received")
        destroying = log.index("Close requested for 'main', destroying mpv instance first...")
        self.assertLess(answered, destroying)
        self.assertNotIn("Failed to destroy mpv", log)

    def test_close_without_a_player_still_asks_the_page(self):
        app = self.start()
        app.wait_for_log("page start")
        self.assertEqual(app.close(), 0)
        self.assertIn("[frontend] before-close received", app.log())
        self.assertNotIn("Close requested", app.log())

    def test_a_page_that_does_not_answer_holds_the_close_one_second_at_most(self):
        app = self.start(automation=True)
        page = harness.Page(app)
        self.addCleanup(page.close)
        page.execute_async("testPage.answerBeforeClose = false; await testPage.startPlayer();")
        self.assertEqual(app.close(), 0)
        log = app.log()
        self.assertIn("the page did not answer before-close within 1000 ms", log)
        self.assertIn("Close requested for 'main', destroying mpv instance first...", log)

    # A close while work of the page still runs off the main thread, for a request and for a player
    # start. The work is let go at moments from well before the program's end to after it, so that
    # it ends before the event loop, while the program tears its window down, and after; every run
    # ends with exit code 0.
    def release_moments_s(self):
        app = self.start(automation=True)
        page = harness.Page(app)
        self.addCleanup(page.close)
        started = time.monotonic()
        self.assertEqual(app.close(), 0)
        duration = time.monotonic() - started
        return [duration * step / 20 for step in range(8, 26)]

    def close_releasing(self, app, release, delay_s):
        timer = threading.Timer(delay_s, release)
        timer.start()
        try:
            return app.close()
        finally:
            timer.cancel()
            release()

    def assert_clean_end(self, app, code):
        self.assertEqual(code, 0, app.log()[-4000:])
        self.assertNotIn("[kestrino panic]", app.log())

    def test_a_close_while_an_announcement_request_is_held_ends_cleanly(self):
        for delay_s in self.release_moments_s():
            with self.subTest(release_after_s=round(delay_s, 3)), HeldServer() as server:
                app = self.start(automation=True, env={"KESTRINO_BACKEND_API_URL": server.url})
                page = harness.Page(app)
                self.addCleanup(page.close)
                page.execute("testPage.invoke('announcements_fetch', {}).catch(() => {}); return true;")
                harness.wait_until(server.requested.is_set, what="the announcement request")
                self.assert_clean_end(app, self.close_releasing(app, server.release, delay_s))

    def test_a_close_while_the_player_starts_ends_cleanly(self):
        for delay_s in self.release_moments_s():
            with self.subTest(release_after_s=round(delay_s, 3)), tempfile.TemporaryDirectory() as config:
                # libmpv reads its configuration while it starts; a FIFO holds it there until it is
                # opened for writing.
                fifo = os.path.join(config, "mpv.conf")
                os.mkfifo(fifo)

                def release(fifo=fifo):
                    try:
                        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                    except OSError:
                        pass  # nobody reads it (any more)

                app = self.start(automation=True)
                page = harness.Page(app)
                self.addCleanup(page.close)
                page.execute("testPage.startPlayer({config: 'yes', 'config-dir': arguments[0]}).catch(() => {});"
                             "return true;", config)
                harness.wait_until(lambda: harness.reads(app.process.pid, fifo), what="the player reading its FIFO")
                self.assert_clean_end(app, self.close_releasing(app, release, delay_s))

    def test_page_storage_survives_a_restart(self):
        data = os.path.join(self.folder.name, "restart-data")
        for expected in (1, 2):
            app = self.start(env={"XDG_DATA_HOME": data})
            app.wait_for_log("[frontend] page start")
            self.assertIn(f"[frontend] page start {expected}", app.log())
            self.assertEqual(app.close(), 0)
        self.assertTrue(os.path.isdir(os.path.join(data, "com.kestrino.app")))

    def test_webdriver_is_refused_without_the_automation_flag(self):
        port = harness.free_port()
        app = self.start(env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}"})
        app.wait_for_log("page start")
        driver_port = harness.free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}", f"--target=127.0.0.1:{port}"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(driver.wait)
        self.addCleanup(driver.terminate)
        probe = harness.Page.__new__(harness.Page)
        probe.base = f"http://127.0.0.1:{driver_port}"
        harness.wait_until(probe._driver_ready, harness.START_TIMEOUT_S, "WebKitWebDriver")
        # The driver either answers with an error or never gets a session.
        with self.assertRaises((harness.WebDriverError, TimeoutError)):
            probe._request("POST", "/session", {"capabilities": {}}, timeout_s=15)
        self.assertNotIn("automation session started", app.log())


class HeldServer:
    """An announcement server on 127.0.0.1 that holds each request until it is released, then answers
    with an empty feed."""

    def __init__(self):
        self.requested = threading.Event()
        self.released = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requested.set()
                server.released.wait(120)
                body = b'{"announcements": []}'
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the program has ended meanwhile

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.http.server_address[1]}"
        self.thread = threading.Thread(target=self.http.serve_forever, daemon=True)

    def release(self):
        self.released.set()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *failure):
        self.release()
        self.http.shutdown()
        self.http.server_close()


if __name__ == "__main__":
    unittest.main()
