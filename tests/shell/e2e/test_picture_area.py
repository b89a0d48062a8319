"""Where the picture lies in the real window: a 4:3 video, whose height the stage limits, fills the
stage from its top edge, just under the top bar, to its bottom edge, just above the controls, as the
screen shows it. The video's top rows are red and its bottom rows blue, so both ends of the picture
can be found in a grab of the window."""

import math
import os
import unittest

import harness

harness.APP = os.environ.get("KESTRINO_APP", "kestrino")

WIDTH, HEIGHT = 640, 480
BAND = 48
SETTLE_TIMEOUT_S = harness.TIMEOUT_S


def banded_video(path):
    """Grey 4:3 frames with a red band along the top and a blue band along the bottom."""
    bands = (f"drawbox=x=0:y=0:w={WIDTH}:h={BAND}:color=0xff0000:t=fill,"
             f"drawbox=x=0:y={HEIGHT - BAND}:w={WIDTH}:h={BAND}:color=0x0000ff:t=fill")
    return harness.make_video(path, f"color=c=0x808080:size={WIDTH}x{HEIGHT}:rate=25", 2, bands)


def is_red(pixel):
    r, g, b = pixel
    return r > 180 and g < 80 and b < 80


def is_blue(pixel):
    r, g, b = pixel
    return b > 180 and r < 80 and g < 80


class PictureArea(harness.ReadyVideoTestCase):
    @classmethod
    def setUpClass(cls):
        folder = cls.make_folder("kestrino-picture-")
        cls.open_with(banded_video(os.path.join(folder, "banded.mp4")))

    def box(self, selector):
        """(left, top, right, bottom) of the element on the screen."""
        x, y = self.app.geometry()[:2]
        left, top, right, bottom = self.page.execute(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom];", selector)
        return x + left, y + top, x + right, y + bottom

    def picture_ends(self):
        """Screen rows of the first red and the last blue pixel down the stage's middle column,
        or None for an end that does not show."""
        self.app.raise_window()
        left, _, right, _ = self.box(".stage")
        x = round((left + right) / 2)
        _, window_top, _, window_height = self.app.geometry()
        column = harness.screen_column(x, window_top, window_height)
        red = [window_top + row for row, pixel in enumerate(column) if is_red(pixel)]
        blue = [window_top + row for row, pixel in enumerate(column) if is_blue(pixel)]
        return (red[0] if red else None), (blue[-1] if blue else None)

    def test_the_picture_fills_the_visible_stage_between_the_bars(self):
        _, _, _, topbar_bottom = self.box(".topbar")
        _, stage_top, _, stage_bottom = self.box(".stage")
        _, footer_top, _, _ = self.box(".controls")
        self.assertEqual((topbar_bottom, footer_top), (stage_top, stage_bottom))
        # The rows the stage wholly covers; a bar's edge may fall inside a screen row.
        first_row, last_row = math.ceil(stage_top), math.floor(stage_bottom) - 1
        seen = []

        def between_the_bars():
            seen.append(self.picture_ends())
            first_red, last_blue = seen[-1]
            return (first_red is not None and last_blue is not None
                    and first_row <= first_red <= first_row + 1 and last_row - 1 <= last_blue <= last_row)

        try:
            harness.wait_until(between_the_bars, SETTLE_TIMEOUT_S, "the picture between the bars")
        except TimeoutError:
            first_red, last_blue = seen[-1]
            self.fail(f"the picture's top row shows at {first_red} and its bottom row at {last_blue}; the stage "
                      f"shows rows {first_row} to {last_row}, between the top bar and the controls")


if __name__ == "__main__":
    unittest.main()
