"""Start and end of the program: the window, the failure without a display, storage that survives
a restart, automation only on request, and the close that lets the page finish first."""

import os
import subprocess
import tempfile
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

    def wait_for_log(self, app, text, timeout_s=30):
        return harness.wait_until(lambda: text in app.log() and app.log(), timeout_s, repr(text))

    def test_without_a_display_the_start_fails_with_exit_code_101(self):
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([harness.APP], env=env, capture_output=True, text=True, timeout=60)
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
        harness.wait_until(icon, 30, "the window's icon")
        self.assertNotIn("failed to load the default window icon", app.log())

    def test_close_with_a_player_lets_the_page_finish_then_ends_the_player_first(self):
        app = self.start(self.video)  # the page opens a video named on the command line
        self.wait_for_log(app, "rendering the first video frame")
        # The player starts before the page: the page must be up to be asked.
        self.wait_for_log(app, "page start")
        self.assertEqual(app.close(), 0)
        log = app.log()
        answered = log.index("[frontend] before-close received")
        destroying = log.index("Close requested for 'main', destroying mpv instance first...")
        self.assertLess(answered, destroying)
        self.assertNotIn("Failed to destroy mpv", log)

    def test_close_without_a_player_still_asks_the_page(self):
        app = self.start()
        self.wait_for_log(app, "page start")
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

    def test_page_storage_survives_a_restart(self):
        data = os.path.join(self.folder.name, "restart-data")
        for expected in (1, 2):
            app = self.start(env={"XDG_DATA_HOME": data})
            self.wait_for_log(app, "[frontend] page start")
            self.assertIn(f"[frontend] page start {expected}", app.log())
            self.assertEqual(app.close(), 0)
        self.assertTrue(os.path.isdir(os.path.join(data, "com.kestrino.app")))

    def test_webdriver_is_refused_without_the_automation_flag(self):
        port = harness.free_port()
        app = self.start(env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}"})
        self.wait_for_log(app, "page start")
        driver_port = harness.free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}", f"--target=127.0.0.1:{port}"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(driver.wait)
        self.addCleanup(driver.terminate)
        probe = harness.Page.__new__(harness.Page)
        probe.base = f"http://127.0.0.1:{driver_port}"
        harness.wait_until(probe._driver_ready, 30, "WebKitWebDriver")
        # The driver either answers with an error or never gets a session.
        with self.assertRaises((harness.WebDriverError, TimeoutError)):
            probe._request("POST", "/session", {"capabilities": {}}, timeout_s=15)
        self.assertNotIn("automation session started", app.log())


if __name__ == "__main__":
    unittest.main()
