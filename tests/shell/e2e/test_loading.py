"""The real page in the real program: a file whose opening never ends (a pipe named like a video, which
nobody writes) does not hold up the next one: the file opened after it plays at once instead of
waiting out the older load's limit."""

import os
import subprocess
import unittest

import harness

# The program itself with its own page, not the test program with the fixture page.
harness.APP = os.environ.get("KESTRINO_APP", "kestrino")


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

    def close_message(self):
        self.page.execute("document.querySelector('.toast-close')?.click();")
        self.page.wait_for("return !document.querySelector('.toast')", what="the message closed")

    def drop_once_the_player_runs(self, path):
        """Drops `path` until the page loads it: until its player runs, the page declines each file
        with a message."""
        def taken():
            self.close_message()
            self.drop(path)
            return self.page.wait_for("return document.querySelector('.stage--loading') ? 'taken'"
                                      " : document.querySelector('.toast') && 'declined'",
                                      what=f"the page's answer to the drop of {path}") == "taken"
        harness.wait_until(taken, harness.START_TIMEOUT_S, f"the page loading {path}")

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
        harness.wait_until(lambda: harness.reads(self.app.process.pid, self.pipe), what="the player reading the pipe")
        self.assertTrue(self.stage_shows("loading"))
        x, y = self.stage_middle()

        self.drop(self.green)
        self.page.wait_for("return !!document.querySelector('.stage--ready')", what="the video ready")
        harness.wait_until(lambda: green_at(x, y), what="the green picture on the stage")
        # The newer load went to the player while the older one still waited for its file: that one
        # ended as superseded, not at its limit.
        self.app.wait_for_log("MpvAdapter.load: superseded")
        self.assertIsNone(self.page.execute("return document.querySelector('.toast')?.textContent ?? null"))


def green_at(x, y):
    """Whether the screen is green at (x, y)."""
    r, g, b = map(int, subprocess.run([harness.X11_TOOL, "pixel", str(x), str(y)], capture_output=True, text=True,
                                      check=True).stdout.split())
    return g > 150 and r < 60 and b < 60


if __name__ == "__main__":
    unittest.main()
