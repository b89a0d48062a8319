"""Frame accuracy of the real program under real X input: steps and back-steps right after seeks and
mark jumps, seeks right after back-steps, and timeline clicks inside a frame, on files of three codecs
(one with a 250-frame GOP) at 23.976 and 25 fps. The frame on screen is read from the picture: every
frame of the test files carries its own number as a row of black and white stripes."""

import fractions
import os
import subprocess
import tempfile
import time
import unittest

import harness

harness.APP = os.environ.get("KESTRINO_APP", "kestrino")

WIDTH, HEIGHT = 448, 256
SECONDS = 14
BITS = 12
# A white stripe, the frame number's bits (lowest first), a black stripe: the outer two show that
# the picture is where the page's stage says it is.
STRIPES = BITS + 2
LANDING_TIMEOUT_S = harness.TIMEOUT_S
STEADY_S = 0.4
# A time less than this before a frame's start counts as that frame, as the player rounds it.
START_TOLERANCE_S = 0.001
KEY_AFTER_CLICK_S = 0.05

VIDEOS = [
    # name, encoder arguments, rate
    ("h264-long-gop", ["-c:v", "libx264", "-g", "250", "-bf", "3"], fractions.Fraction(24000, 1001)),
    ("hevc", ["-c:v", "libx265", "-x265-params", "log-level=error:keyint=60"], fractions.Fraction(25)),
    ("vp9", ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "48"],
     fractions.Fraction(24000, 1001)),
]


def stripes_video(path, encoder, rate):
    stripe = f"floor(X*{STRIPES}/W)"
    bit = f"mod(floor(N/pow(2,{stripe}-1)),2)"
    luma = f"if(eq({stripe},0),235,if(eq({stripe},{STRIPES - 1}),16,if({bit},235,16)))"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                    "-i", f"color=c=gray:size={WIDTH}x{HEIGHT}:rate={rate.numerator}/{rate.denominator}"
                          f":duration={SECONDS}",
                    "-vf", f"geq=lum='{luma}':cb=128:cr=128,format=yuv420p", *encoder, path], check=True)
    return path


def frame_at(seconds, rate):
    """The frame whose display interval holds `seconds`."""
    return int((fractions.Fraction(seconds) + fractions.Fraction(START_TOLERANCE_S)) * rate)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


class FrameAccuracy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kestrino-frames-", ignore_cleanup_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def open(self, name, encoder, rate):
        video = stripes_video(os.path.join(self.folder.name, f"{name}.mkv" if name == "vp9" else f"{name}.mp4"),
                              encoder, rate)
        env = {"XDG_DATA_HOME": os.path.join(self.folder.name, name, "data"),
               "XDG_CACHE_HOME": os.path.join(self.folder.name, name, "cache")}
        self.app = harness.App([video], env=env)
        try:
            self.page = harness.Page(self.app, ready="return !!document.querySelector('.stage--ready')")
        except BaseException:
            self.app.stop()
            raise
        self.rate = rate
        self.app.raise_window()
        xdotool("windowfocus", "--sync", self.app.window())
        self.origin = self.app.geometry()[:2]
        # The time each timeline click asks for, as the control hands it on.
        self.page.execute("window.asked = []; document.querySelector('.timeline')"
                          ".addEventListener('input', (e) => window.asked.push(Number(e.target.value)), true);"
                          "window.clicked = 0; document.addEventListener('click', () => { window.clicked += 1; }, true);")
        self.row = self.picture_row()

    def rect_of(self, selector, index=0):
        left, top, width, height = self.page.execute(
            "const r = document.querySelectorAll(arguments[0])[arguments[1]].getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height];", selector, index)
        return self.origin[0] + left, self.origin[1] + top, width, height

    def picture_row(self):
        """Screen x of each stripe's middle and the y of the picture's middle row, from the stage's place."""
        left, top, width, height = self.rect_of(".stage")
        scale = min(width / WIDTH, height / HEIGHT)
        shown_left = left + (width - WIDTH * scale) / 2
        xs = [round(shown_left + (k + 0.5) * WIDTH * scale / STRIPES) for k in range(STRIPES)]
        return xs, round(top + height / 2)

    def shown_frame(self):
        """The number the picture on screen carries, or None when the stripes cannot be read. A
        busy machine may place the window or lay out the page after the first look, so an unreadable
        row is looked for again where the window and the stage now are."""
        shown = self.read_stripes()
        if shown is None:
            self.app.raise_window()
            self.origin = self.app.geometry()[:2]
            self.row = self.picture_row()
            shown = self.read_stripes()
        return shown

    def read_stripes(self):
        xs, y = self.row
        grab = subprocess.run(["import", "-window", "root", "-crop", f"{xs[-1] - xs[0] + 1}x1+{xs[0]}+{y}",
                               "-depth", "8", "gray:-"], capture_output=True, check=True).stdout
        light = [grab[x - xs[0]] > 128 for x in xs]
        if not light[0] or light[-1]:
            return None
        return sum(1 << bit for bit, on in enumerate(light[1:-1]) if on)

    def assert_shows(self, frame, what):
        """The picture reaches `frame` and stays on it."""
        seen = []

        def steady_on_frame():
            seen.append(self.shown_frame())
            if seen[-1] != frame:
                return False
            time.sleep(STEADY_S)
            seen.append(self.shown_frame())
            return seen[-1] == frame

        try:
            harness.wait_until(steady_on_frame, LANDING_TIMEOUT_S, f"frame {frame}")
        except TimeoutError:
            self.fail(f"{what}: the picture did not settle on frame {frame}; it showed {seen[-12:]}")

    def timeline_point(self, fraction):
        left, top, width, height = self.rect_of(".timeline")
        return round(left + width * fraction), round(top + height / 2)

    def button_point(self, label):
        """The middle of the footer's button that shows `label`."""
        index = self.page.execute("return [...document.querySelectorAll('.controls button')]"
                                  ".findIndex((button) => button.textContent === arguments[0]);", label)
        left, top, width, height = self.rect_of(".controls button", index)
        return round(left + width / 2), round(top + height / 2)

    def clicks(self, *points, keys=()):
        """Clicks at `points` one right after another, then presses `keys` as soon as the page has
        taken the last click; the times the timeline was asked for meanwhile. WebKit takes keys and
        clicks on separate roads: on a busy machine a key sent even 50 ms after a click can reach
        the page first, and the page can only act in the order it is told."""
        asked = len(self.page.execute("return window.asked"))
        clicked = self.page.execute("return window.clicked")
        xdotool(*[part for x, y in points for part in ("mousemove", x, y, "click", "1")])
        if keys:
            self.until_page_took_clicks(clicked + len(points))
            xdotool("key", *keys)
        wanted = sum(1 for point in points if point in self.timeline_points)
        harness.wait_until(lambda: len(self.page.execute("return window.asked")) >= asked + wanted,
                           what="the timeline's times")
        return self.page.execute("return window.asked")[asked:]

    def until_page_took_clicks(self, count):
        """Asks at once and again, without pausing, so that keys still follow their clicks closely."""
        deadline = time.monotonic() + harness.TIMEOUT_S
        while self.page.execute("return window.clicked") < count:
            if time.monotonic() > deadline:
                self.fail("the page did not take the clicks")

    def press_with_key(self, point, key):
        """Presses at `point` and presses `key` before letting go, as when the key reaches the page
        ahead of the click's release; the time the timeline was asked for first."""
        asked = len(self.page.execute("return window.asked"))
        xdotool("mousemove", *point, "mousedown", "1", "sleep", KEY_AFTER_CLICK_S, "key", key, "mouseup", "1")
        harness.wait_until(lambda: len(self.page.execute("return window.asked")) > asked, what="the timeline's time")
        return self.page.execute("return window.asked")[asked]

    def timeline(self, fraction):
        point = self.timeline_point(fraction)
        self.timeline_points.add(point)
        return point

    def check_file(self, rate):
        self.timeline_points = set()
        self.assert_shows(0, "the loaded file")
        forward, backward = self.button_point("+1f"), self.button_point("\u22121f")

        # A click inside a frame shows that frame; a step right after it steps from there, by
        # button and by key (the slider leaves the arrow keys to stepping once clicked).
        [asked] = self.clicks(self.timeline(0.23), forward)
        self.assert_shows(frame_at(asked, rate) + 1, f"a step right after a click at {asked} s")
        [asked] = self.clicks(self.timeline(0.29), keys=["Right"])
        self.assert_shows(frame_at(asked, rate) + 1, f"a step right after a click at {asked} s")
        asked = self.press_with_key(self.timeline(0.45), "Right")
        self.assert_shows(frame_at(asked, rate) + 1, f"a step pressed before the release of a click at {asked} s")

        # A back-step right after a click, and at once another click: the last click wins.
        [_, second] = self.clicks(self.timeline(0.37), backward, self.timeline(0.61))
        self.assert_shows(frame_at(second, rate), f"a click at {second} s right after a back-step")

        # A back-step right after a click, by key.
        [asked] = self.clicks(self.timeline(0.12), keys=["Left"])
        start = frame_at(asked, rate) - 1
        self.assert_shows(start, f"a back-step right after a click at {asked} s")

        # L seeks ten seconds on; a step pressed with it steps from where it lands.
        xdotool("key", "l", "Right")
        landed = frame_at(fractions.Fraction(start) / rate + 10, rate)
        self.assert_shows(landed + 1, "L then a step")

        # A mark taken with M during a burst of back-steps, then a jump back to it and a step at once.
        xdotool("key", "Left", "Left", "m")
        marked = landed - 1
        self.assert_shows(marked, "two back-steps then M")
        self.page.wait_for("return document.querySelectorAll('.mark-jump').length", what="the mark")
        self.assertTrue(self.page.execute("return document.querySelector('.mark-jump').textContent")
                        .endswith(f"#{marked}"))
        mark_x, mark_y, mark_width, mark_height = self.rect_of(".mark-jump")
        self.clicks(self.timeline(0.9), (round(mark_x + mark_width / 2), round(mark_y + mark_height / 2)),
                    keys=["Right"])
        self.assert_shows(marked + 1, "a step right after a jump to the mark")

    def test_frames_land_where_asked(self):
        for name, encoder, rate in VIDEOS:
            with self.subTest(video=name):
                self.open(name, encoder, rate)
                try:
                    self.check_file(rate)
                finally:
                    self.page.close()
                    self.app.stop()


if __name__ == "__main__":
    unittest.main()
