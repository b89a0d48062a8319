"""Frame accuracy of the real program under real X input: steps and back-steps right after seeks and
mark jumps, seeks right after back-steps, and timeline clicks inside a frame, on files of four codecs
(one with a 250-frame GOP) at 23.976 and 25 fps, one of them an anamorphic DVD rip with open GOPs. The
frame on screen is read from the picture: every frame of the test files carries its own number as a
row of black and white stripes, which ffmpeg's decode of the file confirms."""

import fractions
import os
import subprocess
import tempfile
import time
import typing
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
# A click this close to the timeline's thumb may grab the thumb instead of moving it.
THUMB_REACH_PX = 30

# What the page logs when it counts a file's frames by the rate: the native side gave no frame times,
# or the player showed a frame they do not list.
RATE_FALLBACKS = ("MpvAdapter: no frame times for ", "MpvAdapter: frame times dropped for ")

# A PAL DVD's picture: stored 720 × 576 with pixels 16:15 wide, shown 768 × 576.
DVD_SIZE = (720, 576)
DVD_SHOWN = (768, 576)


class Video(typing.NamedTuple):
    name: str
    make: typing.Callable[[str, fractions.Fraction], str]
    rate: fractions.Fraction
    # The picture's size as shown, its pixels made square.
    shown: tuple = (WIDTH, HEIGHT)
    # Its GOPs are open: frames shown just before a key frame are decoded after it.
    open_gops: bool = False


def stripes_video(path, encoder, rate, size=(WIDTH, HEIGHT), pixel_aspect="1"):
    stripe = f"floor(X*{STRIPES}/W)"
    bit = f"mod(floor(N/pow(2,{stripe}-1)),2)"
    luma = f"if(eq({stripe},0),235,if(eq({stripe},{STRIPES - 1}),16,if({bit},235,16)))"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                    "-i", f"color=c=gray:size={size[0]}x{size[1]}:rate={rate.numerator}/{rate.denominator}"
                          f":duration={SECONDS}",
                    "-vf", f"geq=lum='{luma}':cb=128:cr=128,format=yuv420p,setsar={pixel_aspect}", *encoder, path],
                   check=True)
    return path


def encoded(extension, *encoder):
    return lambda stem, rate: stripes_video(f"{stem}.{extension}", encoder, rate)


def dvd_rip(stem, rate):
    """MPEG-2 with a key frame every 12 frames and 2 B-frames, in open GOPs: the two frames shown
    before each key frame are decoded after it, from the GOP before. Encoded as a VOB, then
    stream-copied into Matroska as a DVD is ripped; a program stream leaves some frames without a
    time, which ffmpeg fills in."""
    vob = stripes_video(f"{stem}.vob", ["-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-sc_threshold", "1000000000",
                                        "-b:v", "4M", "-f", "vob"], rate, size=DVD_SIZE, pixel_aspect="16/15")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-fflags", "+genpts", "-i", vob, "-c", "copy", f"{stem}.mkv"],
                   check=True)
    return f"{stem}.mkv"


VIDEOS = [
    Video("h264-long-gop", encoded("mp4", "-c:v", "libx264", "-g", "250", "-bf", "3"),
          fractions.Fraction(24000, 1001)),
    # x265's GOPs are open unless told otherwise.
    Video("hevc", encoded("mp4", "-c:v", "libx265", "-x265-params", "log-level=error:keyint=60"),
          fractions.Fraction(25), open_gops=True),
    Video("vp9", encoded("mkv", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "48"),
          fractions.Fraction(24000, 1001)),
    Video("dvd-rip", dvd_rip, fractions.Fraction(25), shown=DVD_SHOWN, open_gops=True),
]


def decoded_numbers(video):
    """The number each frame carries, frame by frame as ffmpeg decodes the file."""
    width, height = map(int, subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
         "default=noprint_wrappers=1:nokey=1", video], capture_output=True, text=True, check=True).stdout.split())
    row = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:v:0", "-fps_mode", "passthrough",
                          "-vf", f"format=gray,crop={width}:1:0:{height // 2}", "-f", "rawvideo", "-"],
                         capture_output=True, check=True).stdout
    middles = [round((k + 0.5) * width / STRIPES) for k in range(STRIPES)]
    return [sum(1 << bit for bit, x in enumerate(middles[1:-1]) if row[offset + x] > 128)
            for offset in range(0, len(row), width)]


def frames_before_key_frames(video):
    """The frames, by their place in display order, that are shown before a key frame but decoded
    after it, as in an open GOP."""
    packets = [line.split(",") for line in subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,flags", "-of", "csv=p=0",
         video], capture_output=True, text=True, check=True).stdout.split()]
    shown = {pts: index for index, pts in enumerate(sorted(int(pts) for pts, _ in packets))}
    before = []
    key = None
    for pts, flags in packets:
        if "K" in flags:
            key = int(pts)
        elif key is not None and int(pts) < key:
            before.append(shown[int(pts)])
    return before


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

    def open(self, video):
        """Makes the video, opens it, and answers its path."""
        name, rate = video.name, video.rate
        path = video.make(os.path.join(self.folder.name, name), rate)
        numbers = decoded_numbers(path)
        self.assertEqual(numbers, list(range(len(numbers))), "ffmpeg should decode frame N carrying N")
        self.shown = video.shown
        env = {"XDG_DATA_HOME": os.path.join(self.folder.name, name, "data"),
               "XDG_CACHE_HOME": os.path.join(self.folder.name, name, "cache")}
        self.app = harness.App([path], env=env)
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
        return path

    def rect_of(self, selector, index=0):
        left, top, width, height = self.page.execute(
            "const r = document.querySelectorAll(arguments[0])[arguments[1]].getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height];", selector, index)
        return self.origin[0] + left, self.origin[1] + top, width, height

    def picture_row(self):
        """Screen x of each stripe's middle and the y of the picture's middle row, from the stage's place."""
        left, top, width, height = self.rect_of(".stage")
        shown_width, shown_height = self.shown
        scale = min(width / shown_width, height / shown_height)
        shown_left = left + (width - shown_width * scale) / 2
        xs = [round(shown_left + (k + 0.5) * shown_width * scale / STRIPES) for k in range(STRIPES)]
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

    def assert_frame_times_held(self):
        """The file's frame times were read, and every frame the player showed is one of them: the
        page never counted by the rate instead."""
        log = self.app.log()
        self.assertIn("[frontend] MpvAdapter.load: ", log, "the page's lines should be in the program's log")
        fallbacks = [line for line in log.splitlines() if any(fallback in line for fallback in RATE_FALLBACKS)]
        self.assertEqual(fallbacks, [], "the page counted frames by the rate")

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

    def click_inside(self, wanted, rate, line):
        """Clicks the timeline inside frame `wanted`, aiming by `line` (two x positions and the times
        they asked for) and correcting by what each click asked for; every click must show its frame.
        A click on the slider's thumb would not move it: the thumb is first moved out of the way."""
        (x0, t0), (x1, t1) = line
        pixels_per_second = (x1 - x0) / (t1 - t0)

        def x_of(seconds):
            return round(x0 + (float(seconds) - t0) * pixels_per_second)

        aim = (fractions.Fraction(wanted) + fractions.Fraction(1, 2)) / rate
        x, y = x_of(aim), self.timeline_point(0)[1]
        for _ in range(4):
            if abs(x_of(self.page.execute("return document.querySelector('.timeline').value")) - x) < THUMB_REACH_PX:
                [asked] = self.clicks(self.timeline(0.1 if x > (x0 + x1) / 2 else 0.9))
                self.assert_shows(frame_at(asked, rate), f"a click at {asked} s")
            self.timeline_points.add((x, y))
            [asked] = self.clicks((x, y))
            landed = frame_at(asked, rate)
            self.assert_shows(landed, f"a click at {asked} s")
            if landed == wanted:
                return
            x += round(float(aim - fractions.Fraction(asked)) * pixels_per_second) or (1 if landed < wanted else -1)
        self.fail(f"no click on the timeline asked for a time inside frame {wanted}")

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

    def check_open_gops(self, rate, video):
        """The frames shown just before a key frame of an open GOP are decoded after it, from the GOP
        before: clicks inside them show them, and so does a jump to a mark on one."""
        before = frames_before_key_frames(video)
        self.assertGreaterEqual(len(before), 8, "the file should have open GOPs")
        line = []
        for fraction in (0.2, 0.8):
            point = self.timeline(fraction)
            [asked] = self.clicks(point)
            self.assert_shows(frame_at(asked, rate), f"a click at {asked} s")
            line.append((point[0], asked))
        # Far apart, so that no click falls on the slider's thumb where the one before left it.
        spread = before[::len(before) // 8]
        for frame in spread[::2] + spread[1::2]:
            self.click_inside(frame, rate, line)

        # The mark is taken on the first of such frames before a key frame, reached by back-steps from it.
        marked = next(frame for frame in before[len(before) // 2:] if frame - 1 not in before)
        key = next(frame for frame in range(marked, marked + 100) if frame not in before)
        self.click_inside(key, rate, line)
        xdotool("key", *["Left"] * (key - marked), "m")
        self.assert_shows(marked, f"{key - marked} back-steps from a key frame then M")
        index = harness.wait_until(lambda: 1 + self.page.execute(
            "return [...document.querySelectorAll('.mark-jump')].findIndex((e) => e.textContent.endsWith(arguments[0]));",
            f"#{marked}"), what=f"the mark #{marked}") - 1
        mark_x, mark_y, mark_width, mark_height = self.rect_of(".mark-jump", index)
        [asked] = self.clicks(self.timeline(0.9))
        self.assert_shows(frame_at(asked, rate), f"a click at {asked} s")
        self.clicks((round(mark_x + mark_width / 2), round(mark_y + mark_height / 2)))
        self.assert_shows(marked, f"a jump to the mark #{marked}")

    def test_frames_land_where_asked(self):
        for video in VIDEOS:
            with self.subTest(video=video.name):
                path = self.open(video)
                try:
                    self.check_file(video.rate)
                    if video.open_gops:
                        self.check_open_gops(video.rate, path)
                    self.assert_frame_times_held()
                finally:
                    self.page.close()
                    self.app.stop()


if __name__ == "__main__":
    unittest.main()
