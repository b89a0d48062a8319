"""Frames of files whose frames the rate alone does not name, in the real program under real X input:
a variable-rate MP4 (parts at 30, 24 and 60 fps), an MPEG-TS stream whose first timestamp is 2.8 s and
whose audio starts before its video (named .mp4), an MP4 cut without re-encoding inside a GOP, whose
edit list skips the frames decoded before its first, and a slideshow of a frame every 5 s. Steps,
back-steps, timeline clicks inside frames and marks must show and name the frame ffmpeg decodes at that
place: every frame carries its own number as a row of stripes, read from the screen."""

import json
import os
import subprocess
import tempfile
import time
import unittest

import harness
import test_frame_accuracy as accuracy

SECONDS = 4
LABEL_TIMEOUT_S = harness.TIMEOUT_S
# A time this much before a frame's start counts as that frame, as the player rounds it.
START_TOLERANCE_S = 0.001
# ffprobe prints times to the microsecond: frames one interval apart may differ by this much.
PRINTED_INTERVAL_S = 1e-5


def stripes_filter():
    """The stripes of test_frame_accuracy: a white stripe, frame N's bits, a black stripe."""
    stripe = f"floor(X*{accuracy.STRIPES}/W)"
    bit = f"mod(floor(N/pow(2,{stripe}-1)),2)"
    luma = f"if(eq({stripe},0),235,if(eq({stripe},{accuracy.STRIPES - 1}),16,if({bit},235,16)))"
    return f"geq=lum='{luma}':cb=128:cr=128,format=yuv420p"


def gray_source(rate, seconds=SECONDS):
    return ["-f", "lavfi", "-i", f"color=c=gray:size={accuracy.WIDTH}x{accuracy.HEIGHT}:rate={rate}:duration={seconds}"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def variable_rate_video(path):
    """30 frames at 30 fps, 24 at 24 fps, then 60 fps; timestamps on a 1/120 s clock, kept as they are."""
    seconds = "if(lt(N,30),N/30,if(lt(N,54),1+(N-30)/24,2+(N-54)/60))"
    ffmpeg(*gray_source(60, 2.5), "-vf", f"{stripes_filter()},settb=1/120,setpts='round(120*{seconds})'",
           "-fps_mode", "passthrough", "-enc_time_base", "1/120", "-c:v", "libx264", "-g", "30", path)
    return path


def offset_stream(path):
    """MPEG-TS at 29.97 fps with AAC, shifted to start late; the audio's first timestamp comes first."""
    ffmpeg(*gray_source("30000/1001"), "-f", "lavfi", "-i", f"sine=frequency=440:duration={SECONDS}",
           "-vf", stripes_filter(), "-c:v", "libx264", "-g", "30", "-c:a", "aac",
           "-output_ts_offset", "1.4", "-f", "mpegts", path)
    return path


def cut_video(folder, path):
    """A 30 fps file with a GOP of 30, cut at 1.5 s without re-encoding: 15 frames before the cut are
    decoded but not meant to be shown."""
    whole = os.path.join(folder, "whole.mp4")
    ffmpeg(*gray_source(30), "-vf", stripes_filter(), "-c:v", "libx264", "-g", "30", whole)
    ffmpeg("-ss", "1.5", "-i", whole, "-c", "copy", path)
    return path


def slideshow(path):
    """13 frames, one every 5 s (0.2 fps): the last one starts at 60 s."""
    ffmpeg(*gray_source(0.2, 65), "-vf", stripes_filter(), "-c:v", "libx264", "-g", "30", path)
    return path


def probe(video):
    """What ffmpeg says of the video: the times of its frames on libmpv's clock and the number each
    frame carries as ffmpeg decodes it."""
    answer = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=best_effort_timestamp_time:format=format_name,start_time", "-of", "json",
         video], capture_output=True, text=True, check=True).stdout)
    # libmpv moves the start of a stream with timestamp resets (MPEG-TS) to zero, and keeps other files' own.
    start = float(answer["format"]["start_time"]) if answer["format"]["format_name"] == "mpegts" else 0.0
    times = [float(frame["best_effort_timestamp_time"]) - start for frame in answer["frames"]]
    return times, decoded_numbers(video)


def one_interval(times):
    """The time from every frame to the next when it is the same throughout, else None."""
    intervals = [later - earlier for earlier, later in zip(times, times[1:])]
    if intervals and max(intervals) - min(intervals) <= 2 * PRINTED_INTERVAL_S:
        return sum(intervals) / len(intervals)
    return None


def decoded_numbers(video):
    """The number each frame carries, frame by frame as ffmpeg decodes the file."""
    row = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:v:0", "-fps_mode", "passthrough",
                          "-vf", f"format=gray,crop={accuracy.WIDTH}:1:0:{accuracy.HEIGHT // 2}",
                          "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    width = accuracy.WIDTH
    middles = [round((k + 0.5) * width / accuracy.STRIPES) for k in range(accuracy.STRIPES)]
    numbers = []
    for offset in range(0, len(row), width):
        light = [row[offset + x] > 128 for x in middles]
        numbers.append(sum(1 << bit for bit, on in enumerate(light[1:-1]) if on))
    return numbers


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}:{seconds % 60:02d}"


class FrameTimes(unittest.TestCase):
    # The picture is found and read as the frame-accuracy test does; it is shown at its stored size.
    shown = (accuracy.WIDTH, accuracy.HEIGHT)
    rect_of = accuracy.FrameAccuracy.rect_of
    picture_row = accuracy.FrameAccuracy.picture_row
    shown_frame = accuracy.FrameAccuracy.shown_frame
    read_stripes = accuracy.FrameAccuracy.read_stripes
    assert_shows = accuracy.FrameAccuracy.assert_shows
    timeline_point = accuracy.FrameAccuracy.timeline_point
    timeline = accuracy.FrameAccuracy.timeline
    clicks = accuracy.FrameAccuracy.clicks
    assert_frame_times_held = accuracy.FrameAccuracy.assert_frame_times_held

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kestrino-frame-times-", ignore_cleanup_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def open(self, video):
        self.times, self.numbers = probe(video)
        self.interval = one_interval(self.times)
        env = harness.private_storage(os.path.join(self.folder.name, os.path.basename(video) + ".profile"))
        self.app = harness.App([video], env=env)
        try:
            self.page = harness.Page(self.app, ready="return !!document.querySelector('.stage--ready')")
        except BaseException:
            self.app.stop()
            raise
        self.addCleanup(self.app.stop)
        self.addCleanup(self.page.close)
        self.app.raise_window()
        accuracy.xdotool("windowfocus", "--sync", self.app.window())
        self.origin = self.app.geometry()[:2]
        self.page.execute("window.asked = []; document.querySelector('.timeline')"
                          ".addEventListener('input', (e) => window.asked.push(Number(e.target.value)), true);")
        self.row = self.picture_row()
        self.timeline_points = set()

    def frame_at(self, seconds):
        """The frame whose display interval holds `seconds` (the first one before it starts)."""
        return max(0, sum(1 for start in self.times if start <= seconds + START_TOLERANCE_S) - 1)

    def seconds_to(self, index):
        """The whole seconds from the first frame's start to frame `index`'s."""
        return int(self.times[index] - self.times[0] + 1e-9)

    def live_label(self, index):
        """Frames one interval apart, two or more a second, are counted in seconds of the interval's
        integer rate; any other frames are named by the seconds to them and the frames that start
        before them within that second."""
        per_second = round(1 / self.interval) if self.interval is not None else 0
        if per_second >= 2:
            seconds, frames = divmod(index, per_second)
        else:
            seconds = self.seconds_to(index)
            frames = sum(1 for earlier in range(index) if self.seconds_to(earlier) == seconds)
        return f"{clock(seconds)}:{frames:02d}"

    def mark_label(self, index):
        return f"{clock(self.seconds_to(index))} #{index}"

    def wait_for_text(self, selector, expected, what):
        seen = []

        def shows():
            seen.append(self.page.execute(
                "const e = document.querySelector(arguments[0]); return e && e.textContent;", selector))
            return seen[-1] == expected

        try:
            harness.wait_until(shows, LABEL_TIMEOUT_S, f"{expected} in {selector}")
        except TimeoutError:
            self.fail(f"{what}: {selector} reads {seen[-1]!r}, not {expected!r}")

    def assert_frame(self, index, what):
        """The picture settles on frame `index` (counted from the first frame ffmpeg shows), and the
        live timecode names it."""
        self.assert_shows(self.numbers[index], what)
        self.wait_for_text(".timecode--small", self.live_label(index), what)

    def press(self, key, index, what):
        accuracy.xdotool("key", key)
        self.assert_frame(index, what)

    def click_inside_frame(self, fraction):
        """Clicks the timeline at `fraction` of its width; the frame the time asked for lies in."""
        [asked] = self.clicks(self.timeline(fraction))
        index = self.frame_at(asked)
        self.assert_frame(index, f"a click at {asked} s")
        return index

    def mark(self, index, what):
        marks = self.page.execute("return document.querySelectorAll('.mark-item').length")
        accuracy.xdotool("key", "m")
        harness.wait_until(
            lambda: self.page.execute("return document.querySelectorAll('.mark-item').length") > marks,
            LABEL_TIMEOUT_S, "the mark")
        self.wait_for_text(".mark-item.is-active .timecode--mark", self.mark_label(index), what)
        self.assert_shows(self.numbers[index], what)

    def test_variable_rate(self):
        self.open(variable_rate_video(os.path.join(self.folder.name, "variable.mp4")))
        self.assert_frame(0, "the loaded file")
        self.mark(0, "a mark on the first frame")

        # Inside the 30 fps part: a click, steps into the 24 fps part (whose first frame is the first
        # of second 1), and back-steps back into the 30 fps part.
        index = self.click_inside_frame(0.26)
        self.assertTrue(index < 29, f"the click at 0.26 landed on frame {index}, not early enough in the 30 fps part")
        for step in range(index + 1, 32):
            self.press("Right", step, f"a step to frame {step}")
        for back in range(30, 27, -1):
            self.press("Left", back, f"a back-step to frame {back}")

        # Inside the 24 fps part: a click inside a frame, back-steps one by one, then a step.
        index = self.click_inside_frame(0.53)
        self.assertTrue(30 < index < 54, f"the click at 0.53 landed on frame {index}, not in the 24 fps part")
        for back in range(1, 4):
            self.press("Left", index - back, f"back-step {back} in the 24 fps part")
        self.press("Right", index - 2, "a step in the 24 fps part")
        self.mark(index - 2, "a mark in the 24 fps part")

        # From the 24 fps part into the 60 fps part and back.
        index = self.click_inside_frame(0.545)
        for step in range(1, 3):
            self.press("Right", index + step, f"step {step} towards the 60 fps part")
        self.press("Left", index + 1, "a back-step from the 60 fps part")
        index = self.click_inside_frame(0.9)
        for back in range(1, 3):
            self.press("Left", index - back, f"back-step {back} in the 60 fps part")
        self.press("Right", index - 1, "a step in the 60 fps part")
        self.mark(index - 1, "a mark in the 60 fps part")
        self.assert_frame_times_held()

    def test_stream_with_late_start(self):
        self.open(offset_stream(os.path.join(self.folder.name, "stream.mp4")))
        self.assertGreater(self.times[0], 0, "the video should start after the audio")
        self.assert_frame(0, "the loaded file")
        self.mark(0, "a mark on the first frame")
        self.press("Left", 0, "a back-step on the first frame")
        index = self.click_inside_frame(0.43)
        for back in range(1, 3):
            self.press("Left", index - back, f"back-step {back}")
        self.press("Right", index - 1, "a step")
        self.mark(index - 1, "a mark")
        index = self.click_inside_frame(0.0)
        self.assertEqual(index, 0)
        self.assert_frame_times_held()

    def test_cut_inside_a_gop(self):
        self.open(cut_video(self.folder.name, os.path.join(self.folder.name, "cut.mp4")))
        self.assertNotEqual(self.numbers[0], 0, "the cut should skip decoded frames")
        self.assert_frame(0, "the loaded file")
        self.press("Left", 0, "a back-step on the first frame")
        self.press("Right", 1, "a step")
        accuracy.xdotool("key", "Left", "Left", "Left")
        self.assert_frame(0, "three back-steps from the second frame")
        self.mark(0, "a mark on the first frame")
        index = self.click_inside_frame(0.36)
        self.press("Left", index - 1, "a back-step")
        self.mark(index - 1, "a mark")
        self.click_inside_frame(0.0)
        self.assert_frame_times_held()

    def test_slideshow(self):
        self.open(slideshow(os.path.join(self.folder.name, "slideshow.mp4")))
        self.assert_frame(0, "the loaded file")
        for step in range(1, 13):
            self.press("Right", step, f"step {step} of the slideshow")
        self.wait_for_text(".timecode--small", "00:01:00:00", "the frame at 60 s")
        self.mark(12, "a mark on the frame at 60 s")


if __name__ == "__main__":
    unittest.main()
