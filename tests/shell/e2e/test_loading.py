"""The real page in the real program: a file whose opening never ends (a pipe named like a video, which
nobody writes) does not hold up the next one; the file opened after it plays at once."""

import os
import subprocess
import time
import unittest

import harness

# The program itself with its own page, not the test program with the fixture page.
harness.APP = os.environ.get("KESTRINO_APP", "kestrino")

START_TIMEOUT_S = 60
PLAYS_WITHIN_S = 2


class ShellLoading(harness.ReadyVideoTestCase):
    @classmethod
    def setUpClass(cls):
        folder = cls.make_folder("kestrino-loading-")
        cls.pipe = os.path.join(folder, "clip.mp4")
        os.mkfifo(cls.pipe)
        cls.green = harness.make_video(os.path.join(folder, "green.mp4"), "color=c=0x00c000:size=640x360:rate=25", 2)
        # Started without a video: both come by drops.
        cls.app = harness.App(env=harness.private_storage(folder))
        cls.page = harness.Page(cls.app, ready="return !!document.querySelector('.stage')")

    def drop(self, path):
        """The page is told of a file dropped onto the window, as the shell tells it."""
        self.page.execute("window.__KESTRINO_DISPATCH__('drag-drop', "
                          "{type: 'drop', paths: [arguments[0]], position: {x: 10, y: 10}});", path)

    def stage_shows(self, state):
        return self.page.execute("return document.querySelector('.stage').className") == f"stage stage--{state}"

    def drop_once_the_player_runs(self, path):
        """Drops `path` until the page loads it: until its player runs, the page declines to open files."""
        def taken():
            self.drop(path)
            try:
                return harness.wait_until(lambda: self.stage_shows("loading"), 0.5, "loading")
            except TimeoutError:
                return False
        harness.wait_until(taken, START_TIMEOUT_S, f"the page loading {path}")

    def stage_middle(self):
        """The screen point in the middle of the stage."""
        self.app.raise_window()
        x, y, _, _ = self.app.geometry()
        left, top, width, height = self.page.execute(
            "const r = document.querySelector('.stage').getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height];")
        return round(x + left + width / 2), round(y + top + height / 2)

    def test_a_file_opened_while_another_hangs_in_its_opening_plays_at_once(self):
        self.drop_once_the_player_runs(self.pipe)
        time.sleep(1)  # the player is well inside the pipe's opening
        self.assertTrue(self.stage_shows("loading"))
        # Drops that came before the player ran said so; only what follows counts.
        self.page.execute("document.querySelector('.toast-close')?.click();")
        x, y = self.stage_middle()

        started = time.monotonic()
        self.drop(self.green)
        harness.wait_until(lambda: self.stage_shows("ready"), PLAYS_WITHIN_S + 20, "the video ready")
        ready_after = time.monotonic() - started
        shown_after = harness.wait_until(lambda: green_seen_by(x, y, started), PLAYS_WITHIN_S + 20,
                                         "the green picture on the stage")
        self.assertLess(ready_after, PLAYS_WITHIN_S, f"the video was ready only after {ready_after:.1f} s")
        self.assertLess(shown_after, PLAYS_WITHIN_S, f"the picture showed only after {shown_after:.1f} s")
        self.assertIsNone(self.page.execute("return document.querySelector('.toast')?.textContent ?? null"))
        self.assertIn("MpvAdapter.load: superseded", self.app.log())


def green_seen_by(x, y, since):
    """The seconds from `since` to a look at the screen that finds it green at (x, y), or None."""
    r, g, b = map(int, subprocess.run([harness.X11_TOOL, "pixel", str(x), str(y)], capture_output=True, text=True,
                                      check=True).stdout.split())
    seen_by = time.monotonic() - since
    return seen_by if g > 150 and r < 60 and b < 60 else None


if __name__ == "__main__":
    unittest.main()
