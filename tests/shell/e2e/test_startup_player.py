"""A video named on the command line: the player is started and the file loaded while WebKit starts.
A page that asks for that same player and file takes both over and sees the player events of one
load of the file; a page that asks for another player, or first loads another file, gets what it
asked for."""

import json
import os
import tempfile
import unittest

import harness

EVENT_TIMEOUT_MS = harness.TIMEOUT_S * 1000


class StartupPlayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kestrino-startup-", ignore_cleanup_errors=True)
        cls.numbered = harness.numbered_video(os.path.join(cls.folder.name, "numbered.mp4"), seconds=4)
        cls.unopened = harness.numbered_video(os.path.join(cls.folder.name, "unopened-numbered.mp4"), seconds=4)
        cls.green = harness.make_video(os.path.join(cls.folder.name, "green.mp4"),
                                       "color=c=0x00c000:size=640x360:rate=25", 2)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def start(self, video, env=None):
        app = harness.App([video], env=env)
        page = harness.Page(app)
        self.addCleanup(app.stop)
        self.addCleanup(page.close)
        return app, page

    def events_until_loaded(self, page):
        """The player events the page has seen once its file has loaded, shows and has its duration."""
        return page.execute_async("""
            await testPage.waitForMpvEvent((e) => e.event === 'file-loaded', 0, args[0]);
            await testPage.waitForMpvEvent((e) => e.event === 'playback-restart', 0, args[0]);
            await testPage.waitForMpvEvent(
              (e) => e.event === 'property-change' && e.name === 'duration' && typeof e.data === 'number', 0, args[0]);
            return testPage.mpvEvents;
        """, EVENT_TIMEOUT_MS)

    def mpv(self, page, operation, **args):
        return page.call(f"libmpv|{operation}", {"windowLabel": "main", **args})

    def assert_one_load(self, events, duration):
        kinds = [e["event"] for e in events if e["event"] in ("start-file", "file-loaded", "end-file")]
        self.assertEqual(kinds, ["start-file", "file-loaded"], json.dumps(events))
        durations = {e["data"] for e in events if e["event"] == "property-change" and e["name"] == "duration"
                     and e["data"] is not None}
        self.assertEqual(durations, {duration}, json.dumps(events))

    def test_the_page_asking_for_the_same_player_and_file_takes_over_the_load(self):
        app, page = self.start(self.numbered)
        self.assert_one_load(self.events_until_loaded(page), 4)
        self.assertEqual(app.log().count("mpv instance created"), 1)

    def test_the_started_player_draws_below_the_top_bar(self):
        # Until the page places the picture in its stage, the first frame keeps clear of the top bar
        # (58 pixels of the 820-pixel window), the marks column and the controls.
        _, page = self.start(self.numbered)
        self.events_until_loaded(page)
        margins = {side: self.mpv(page, "get_property", name=f"video-margin-ratio-{side}", format="double")["value"]
                   for side in ("top", "right", "bottom")}
        self.assertEqual(int(margins["top"] * 820), 58)
        # libmpv keeps the fractions in single precision.
        self.assertAlmostEqual(margins["right"], 0.26, places=6)
        self.assertAlmostEqual(margins["bottom"], 0.12, places=6)

    def test_a_page_asking_for_another_player_gets_a_new_one(self):
        # The player started at launch takes the extra option; the test page does not ask for it.
        app, page = self.start(self.numbered, env={"KESTRINO_MPV_OPTIONS": '{"speed": 3}'})
        self.assert_one_load(self.events_until_loaded(page), 4)
        self.assertEqual(self.mpv(page, "get_property", name="speed", format="double"), {"ok": True, "value": 1})
        self.assertEqual(app.log().count("mpv instance created"), 2)

    def test_a_first_load_of_another_file_replaces_the_started_one(self):
        app, page = self.start(self.unopened)
        page.execute_async("await testPage.startPlayer(); await testPage.load(args[0]);", self.green)
        events = page.execute("return testPage.mpvEvents")
        self.assertEqual([e["event"] for e in events if e["event"] in ("start-file", "file-loaded")],
                         ["start-file", "file-loaded"], json.dumps(events))
        self.assertEqual(self.mpv(page, "get_property", name="duration", format="double"), {"ok": True, "value": 2})
        self.assertNotIn(4, [e.get("data") for e in events if e.get("name") == "duration"])
        self.assertEqual(app.log().count("mpv instance created"), 1)


if __name__ == "__main__":
    unittest.main()
