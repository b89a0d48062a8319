"""The libmpv bridge as the page drives it: the six operations, player events, frame-exact stepping
and seeking, and the picture under the transparent page."""

import os
import unittest

import harness

FPS = 25


class ShellPlayer(harness.PageTestCase):
    @classmethod
    def prepare(cls, folder):
        cls.numbered = harness.numbered_video(os.path.join(folder, "numbered.mp4"), rate=FPS)
        cls.green = harness.make_video(os.path.join(folder, "green.mp4"), "color=c=0x00c000:size=640x360:rate=25", 2)

    def setUp(self):
        self.page.execute_async("await testPage.startPlayer();")

    def mpv(self, operation, **args):
        return self.page.call(f"libmpv|{operation}", {"windowLabel": "main", **args})

    def load(self, path):
        self.assertIsNone(self.page.execute_async("await testPage.load(args[0]);", path))

    def frame_number(self):
        return self.mpv("get_property", name="estimated-frame-number", format="int64")["value"]

    def run_command(self, name, *args):
        self.assertEqual(self.mpv("command", name=name, args=list(args)), {"ok": True, "value": None})

    def wait_for_frame(self, expected):
        return harness.wait_until(lambda: self.frame_number() == expected, what=f"frame {expected}")

    def test_a_second_init_keeps_the_one_player(self):
        created = self.app.log().count("mpv instance created")
        self.assertEqual(self.mpv("set_property", name="speed", value=2), {"ok": True, "value": None})
        self.page.execute_async("await testPage.startPlayer({speed: '3'});")
        self.assertEqual(self.mpv("get_property", name="speed", format="double"), {"ok": True, "value": 2})
        self.mpv("set_property", name="speed", value=1)
        self.assertEqual(self.app.log().count("mpv instance created"), created)

    def test_player_events_carry_what_the_page_reads(self):
        self.load(self.numbered)
        events = self.page.execute("return testPage.mpvEvents")
        kinds = [event["event"] for event in events]
        for kind in ["start-file", "file-loaded", "playback-restart"]:
            self.assertIn(kind, kinds)
        # libmpv hands out property changes only once no other event waits, so they may come after
        # the load's events that the page has waited for.
        expected = {("pause", True), ("duration", 4), ("container-fps", FPS), ("time-pos", 0),
                    ("eof-reached", False), ("time-pos", None)}

        def missing_changes():
            events = self.page.execute("return testPage.mpvEvents")
            return expected - {(e["name"], e["data"]) for e in events if e["event"] == "property-change"}

        try:
            harness.wait_until(lambda: not missing_changes(), what="the property changes of the load")
        except TimeoutError:
            self.fail(f"the page saw no change to {sorted(missing_changes(), key=str)}")

        # The start and the end of a file name the playlist entry that the load made.
        entry, started, ended = self.page.execute_async("""
            const from = testPage.mpvEvents.length;
            await testPage.mpv('command', {name: 'loadfile', args: [args[0], 'replace']});
            const entry = await testPage.mpv('get_property', {name: 'playlist/0/id', format: 'int64'});
            const started = await testPage.waitForMpvEvent((e) => e.event === 'start-file', from);
            const ended = await testPage.waitForMpvEvent((e) => e.event === 'end-file' && e.reason === 'error', from);
            return [entry, started, ended];
        """, os.path.join(self.folder.name, "missing.mp4"))
        self.assertEqual(started, {"event": "start-file", "playlistEntryId": entry})
        self.assertEqual(ended, {"event": "end-file", "playlistEntryId": entry, "reason": "error",
                                 "error": "loading failed"})

    def test_listeners_stop_at_unlisten(self):
        # Pause is toggled there and back; the page's own listener, which stays, has had the events
        # of each toggle by the time the counts are read: the one listening beside it would have too.
        counts = self.page.execute_async("""
            let calls = 0;
            const unlisten = await __KESTRINO__.listen('mpv-event-main', () => { calls += 1; });
            const toggle = async () => {
              for (let time = 0; time < 2; time += 1) {
                const from = testPage.mpvEvents.length;
                await testPage.mpv('command', {name: 'cycle', args: ['pause']});
                await testPage.waitForMpvEvent((e) => e.event === 'property-change' && e.name === 'pause', from);
              }
            };
            await toggle();
            const before = calls;
            await unlisten();
            await toggle();
            return [before, calls];
        """)
        self.assertGreater(counts[0], 0)
        self.assertEqual(counts[0], counts[1])

    def test_calls_into_the_player_keep_their_order(self):
        answers = self.page.execute_async("""
            const speed = (value) => testPage.mpv('set_property', {name: 'speed', value});
            const read = () => testPage.mpv('get_property', {name: 'speed', format: 'double'});
            const answers = await Promise.all([speed(1.25), read(), speed(1.5), read(), speed(1), read()]);
            return answers;
        """)
        self.assertEqual(answers, [None, 1.25, None, 1.5, None, 1])

    def test_property_reads_answer_numbers_or_reject(self):
        self.load(self.numbered)
        self.assertEqual(self.mpv("get_property", name="duration", format="double"), {"ok": True, "value": 4})
        self.assertEqual(self.mpv("get_property", name="container-fps", format="int64"), {"ok": True, "value": 25})
        cases = [
            ("chapter", "int64", "failed to get mpv property chapter: property unavailable"),
            ("no-such-property", "double", "failed to get mpv property no-such-property: property not found"),
            ("duration", "string", "unsupported property format string"),
        ]
        for name, form, message in cases:
            with self.subTest(name=name, format=form):
                self.assertEqual(self.mpv("get_property", name=name, format=form),
                                 {"ok": False, "error": message, "errorType": "string"})

    def test_frame_steps_move_exactly_one_frame(self):
        self.load(self.numbered)
        self.assertEqual(self.frame_number(), 0)
        for expected in [1, 2, 3]:
            self.run_command("frame-step")
            self.wait_for_frame(expected)
        for expected in [2, 1]:
            self.run_command("frame-back-step")
            self.wait_for_frame(expected)

    def test_an_exact_seek_lands_on_the_frame_and_the_screenshot_is_whole_at_once(self):
        self.load(self.numbered)
        target = 60
        self.page.execute_async("""
            const from = testPage.mpvEvents.length;
            await testPage.mpv('command', {name: 'seek', args: [args[0], 'absolute+exact']});
            await testPage.waitForMpvEvent((e) => e.event === 'playback-restart', from);
        """, target / FPS)
        self.assertEqual(self.frame_number(), target)
        shot = os.path.join(self.folder.name, "seek.png")
        self.run_command("screenshot-to-file", shot, "video")
        # The command has resolved: the file must be complete now, not a moment later.
        scores = {n: harness.psnr(shot, harness.decoded_frame(self.numbered, n, os.path.join(self.folder.name, f"{n}.png")))
                  for n in (target - 1, target, target + 1)}
        self.assertGreater(scores[target], 24, scores)
        self.assertGreater(scores[target], max(scores[target - 1], scores[target + 1]) + 5, scores)

    def test_margins_change_only_the_sides_given(self):
        self.assertEqual(self.mpv("set_video_margin_ratio", ratio={"right": 0.25, "bottom": 0.125}),
                         {"ok": True, "value": None})
        self.assertEqual(self.mpv("set_video_margin_ratio", ratio={"left": 0.5}), {"ok": True, "value": None})
        sides = {side: self.mpv("get_property", name=f"video-margin-ratio-{side}", format="double")["value"]
                 for side in ["left", "right", "top", "bottom"]}
        self.assertEqual(sides, {"left": 0.5, "right": 0.25, "top": 0, "bottom": 0.125})
        self.mpv("set_video_margin_ratio", ratio={"left": 0, "right": 0, "bottom": 0})

    def test_the_picture_shows_through_the_transparent_stage(self):
        self.mpv("set_video_margin_ratio", ratio={"left": 0, "right": 0, "top": 0, "bottom": 0})
        self.load(self.green)
        self.app.raise_window()
        x, y, width, height = self.app.geometry()

        def stage_is_green():
            r, g, b = harness.screen_pixel(x + width // 2, y + height // 2)
            return g > 150 and r < 60 and b < 60

        harness.wait_until(stage_is_green, what="the green picture in the stage")
        self.assertEqual(harness.screen_pixel(x + 100, y + 20), (32, 48, 64))  # the page's opaque bar

    def test_destroy_ends_the_player_and_a_new_init_starts_one(self):
        self.assertEqual(self.mpv("destroy"), {"ok": True, "value": None})
        self.assertEqual(self.mpv("command", name="stop", args=[]),
                         {"ok": False, "error": "no mpv instance for window 'main'", "errorType": "string"})
        self.assertEqual(self.mpv("destroy"), {"ok": True, "value": None})
        self.page.execute_async("await testPage.startPlayer();")
        self.assertEqual(self.mpv("command", name="stop", args=[]), {"ok": True, "value": None})

    def test_a_bad_option_fails_the_init(self):
        self.mpv("destroy")
        failure = self.page.call("libmpv|init", {
            "windowLabel": "main",
            "mpvConfig": {"initialOptions": {"no-such-option": "1"}, "observedProperties": {}}})
        self.assertEqual(failure, {"ok": False, "errorType": "string",
                                   "error": "failed to set mpv option no-such-option: option not found"})
        self.assertEqual(self.mpv("command", name="stop", args=[])["error"], "no mpv instance for window 'main'")

    def test_bad_arguments_are_refused_with_their_reason(self):
        cases = [
            ("init", {"windowLabel": "main"},
             "invalid args `mpvConfig` for command `init`: command init missing required key mpvConfig"),
            ("init", {"windowLabel": "main", "mpvConfig": {"observedProperties": {"pause": "bool"}}},
             "invalid args `mpvConfig` for command `init`: unknown format \"bool\" of observed property pause"),
            ("init", {"windowLabel": "other", "mpvConfig": {}}, "window 'other' not found"),
            ("command", {"windowLabel": "main", "args": []},
             "invalid args `name` for command `command`: command command missing required key name"),
            ("command", {"windowLabel": "main", "name": "seek", "args": "1"},
             "invalid args `args` for command `command`: invalid type: string, expected a sequence"),
            ("command", {"windowLabel": "other", "name": "stop", "args": []}, "no mpv instance for window 'other'"),
            ("command", {"windowLabel": "main", "name": "no-such-command", "args": []},
             "mpv command no-such-command failed: invalid parameter"),
            ("set_property", {"windowLabel": "main", "name": "speed"},
             "invalid args `value` for command `set_property`: command set_property missing required key value"),
            ("set_video_margin_ratio", {"windowLabel": "main", "ratio": {"left": "wide"}},
             "invalid args `ratio` for command `set_video_margin_ratio`: invalid type: string, expected f64"),
        ]
        for operation, args, message in cases:
            with self.subTest(operation=operation, args=args):
                self.assertEqual(self.page.call(f"libmpv|{operation}", args),
                                 {"ok": False, "error": message, "errorType": "string"})


if __name__ == "__main__":
    unittest.main()
