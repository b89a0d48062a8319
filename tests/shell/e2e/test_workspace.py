"""The real page in the real program: a video given on the command line opens in the workspace, and
the footer's frame buttons and the arrow keys step it frame by frame, with the live timecode
following the frame that libmpv shows."""

import os
import unittest

import harness

# The program itself with its own page, not the test program with the fixture page.
harness.APP = os.environ.get("KESTRINO_APP", "kestrino")

FPS = 25
STEP_TIMEOUT_S = harness.TIMEOUT_S


class ShellWorkspace(harness.ReadyVideoTestCase):
    @classmethod
    def setUpClass(cls):
        folder = cls.make_folder("kestrino-workspace-")
        cls.video = harness.numbered_video(os.path.join(folder, "numbered.mp4"), rate=FPS)
        cls.open_with(cls.video)

    def mpv(self, operation, **args):
        """One bridge call through the page's shell API."""
        return self.page.invoke(f"libmpv|{operation}", {"windowLabel": "main", **args})

    def frame_number(self):
        return self.mpv("get_property", name="estimated-frame-number", format="int64")

    def live_timecode(self):
        return self.page.execute("return document.querySelector('.timecode--small').textContent")

    def click_button(self, label):
        """Clicks the footer's button that shows `label` (the same in every language)."""
        self.page.execute("[...document.querySelectorAll('.controls button')]"
                          ".find((button) => button.textContent === arguments[0]).click();", label)

    def press(self, code, shift=False):
        self.page.execute("window.dispatchEvent(new KeyboardEvent('keydown', {code: arguments[0], shiftKey: arguments[1],"
                          " bubbles: true, cancelable: true}));", code, shift)

    def assert_on_frame(self, frame):
        timecode = f"00:00:{frame // FPS:02d}:{frame % FPS:02d}"
        harness.wait_until(lambda: self.live_timecode() == timecode and self.frame_number() == frame,
                           STEP_TIMEOUT_S, f"frame {frame} and {timecode}")

    def assert_picture_is_frame(self, frame):
        shot = os.path.join(self.folder.name, f"shown-{frame}.png")
        self.assertIsNone(self.mpv("command", name="screenshot-to-file", args=[shot, "video"]))
        scores = {n: harness.psnr(shot, harness.decoded_frame(self.video, n, os.path.join(self.folder.name, f"{n}.png")))
                  for n in (frame - 1, frame, frame + 1)}
        self.assertGreater(scores[frame], max(scores[frame - 1], scores[frame + 1]) + 5, scores)

    def test_frame_steps_forward_and_back_move_the_picture_and_the_timecode(self):
        self.assertEqual(self.page.execute("return document.querySelector('.timecode--muted').textContent"), "00:00:04")
        self.assert_on_frame(0)
        self.click_button("+1f")
        self.assert_on_frame(1)
        self.click_button("+5f")
        self.assert_on_frame(6)
        self.press("ArrowRight")
        self.assert_on_frame(7)
        self.assert_picture_is_frame(7)
        self.press("ArrowLeft", shift=True)
        self.assert_on_frame(2)
        self.click_button("\u22121f")
        self.assert_on_frame(1)
        self.assert_picture_is_frame(1)


if __name__ == "__main__":
    unittest.main()
