"""The real page in the real program: a folder whose name ends like a video's ("Trip.mp4") opens as a
playlist, whether given on the command line or dropped onto the window, so marks belong to the video
inside it; and an export never takes a name that a folder already holds."""

import json
import os
import subprocess
import unittest

import harness

# The program itself with its own page, not the test program with the fixture page.
harness.APP = os.environ.get("KESTRINO_APP", "kestrino")

class ShellFolderRoutes(harness.ReadyVideoTestCase):
    @classmethod
    def setUpClass(cls):
        root = cls.make_folder("kestrino-routes-")
        cls.trip = os.path.join(root, "Trip.mp4")
        os.mkdir(cls.trip)
        cls.inside = harness.make_video(os.path.join(cls.trip, "inside.mp4"), "testsrc2=size=320x180:rate=25", 1)
        cls.dropped = os.path.join(root, "Dropped.mkv")
        os.mkdir(cls.dropped)
        cls.other = harness.make_video(os.path.join(cls.dropped, "other.mp4"), "testsrc2=size=320x180:rate=25", 1)
        cls.exports = os.path.join(root, "exports")
        os.makedirs(os.path.join(cls.exports, "inside-notes.md"))
        cls.open_with(cls.trip)

    def recent(self):
        return json.loads(self.page.execute("return localStorage.getItem('kestrino.recent') || '[]'"))

    def stored_marks(self, video):
        return self.page.invoke("load_marks", {"videoPath": video})

    def test_a_folder_given_at_start_up_opens_as_a_playlist_and_its_video_keeps_the_marks(self):
        self.assertEqual([(entry["path"], entry["isDir"]) for entry in self.recent()], [(self.trip, True)])
        self.page.execute("window.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyM', bubbles: true}));")
        harness.wait_until(lambda: len(self.stored_marks(self.inside)) == 1, what="the mark of the video inside")
        self.assertEqual(self.stored_marks(self.trip), [])

    def test_b_an_export_passes_over_a_folder_of_the_export_name(self):
        harness.wait_until(lambda: self.stored_marks(self.inside), what="a mark to export")
        self.page.execute("localStorage.setItem('kestrino.exportDir', arguments[0]);", self.exports)
        self.page.execute("document.querySelector('.export-menu button[aria-haspopup]').click();")
        self.page.wait_for("return !!document.querySelector('.export-menu-popup button')", what="the export menu")
        self.page.execute("document.querySelector('.export-menu-popup button').click();")
        # The name takes the time of the export; the whole document names the video and has the mark.
        written = harness.finished_file(self.exports, r"inside-notes-\d{8}-\d{6}\.md",
                                        lambda content: b"inside.mp4" in content and b"\n## " in content)
        files = [name for name in os.listdir(self.exports) if os.path.isfile(os.path.join(self.exports, name))]
        self.assertEqual(files, [os.path.basename(written)])
        self.assertTrue(os.path.isdir(os.path.join(self.exports, "inside-notes.md")))

    def test_c_a_dropped_folder_named_like_a_video_opens_as_a_playlist(self):
        subprocess.run([harness.X11_TOOL, "drag", self.app.window(), "300", "200", "2", "drop", self.dropped],
                       check=True)
        harness.wait_until(lambda: self.recent() and self.recent()[0]["path"] == self.dropped,
                           what="the dropped folder in the recent list")
        self.assertTrue(self.recent()[0]["isDir"])
        self.page.wait_for("return !!document.querySelector('.stage--ready')", what="the video inside the dropped folder")
        self.page.execute("window.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyM', bubbles: true}));")
        harness.wait_until(lambda: len(self.stored_marks(self.other)) == 1, what="the mark of the video inside")
        self.assertEqual(self.stored_marks(self.dropped), [])


if __name__ == "__main__":
    unittest.main()
