"""Files dragged onto the window reach the page as "drag-drop" events with their paths; a real
XDND drag over X11, as a file manager would make it."""

import os
import subprocess
import unittest

import harness


class ShellDragDrop(harness.PageTestCase):
    @classmethod
    def prepare(cls, folder):
        cls.video = os.path.join(folder, "clip one.mp4")
        open(cls.video, "wb").close()
        cls.subfolder = os.path.join(folder, "Ordner mit Ümlaut")
        os.mkdir(cls.subfolder)

    def drag(self, x, y, moves, ending, paths):
        """The events the page gets of a drag that ends with `ending` once the page has been told of
        its arrival (the paths reach the window a while after the drag enters); the dragged data
        stays on offer until the page has been told of the end."""
        self.page.execute("testPage.dragEvents.length = 0; window.sameDocument = true;")
        tool = subprocess.Popen([harness.X11_TOOL, "drag", "--hold", self.app.window(), str(x), str(y), str(moves),
                                 ending, *paths], stdin=subprocess.PIPE, text=True)
        try:
            self.page.wait_for("return testPage.dragEvents.some((event) => event.type === 'enter')",
                               what="the enter event")
            tool.stdin.write("\n")
            tool.stdin.flush()
            events = self.page.wait_for("const events = testPage.dragEvents;"
                                        "return events.at(-1).type === arguments[0] && events;", ending,
                                        what=f"the {ending} event")
            tool.stdin.close()
            self.assertEqual(tool.wait(harness.TIMEOUT_S), 0, "the window did not take the drag")
            return events
        finally:
            tool.kill()
            tool.wait()

    def test_a_drop_gives_the_page_the_paths_and_positions(self):
        events = self.drag(200, 150, 3, "drop", [self.video, self.subfolder])
        paths = [self.video, self.subfolder]
        self.assertEqual(events[0]["type"], "enter")
        self.assertEqual(events[0]["paths"], paths)
        self.assertEqual(events[-1], {"type": "drop", "paths": paths, "position": {"x": 203, "y": 150}})
        positions = [event["position"] for event in events]
        self.assertTrue(all(p["y"] == 150 and 200 <= p["x"] <= 203 for p in positions), positions)
        self.assertTrue(all(event["type"] == "over" for event in events[1:-1]), events)
        # The window has confirmed the drop, which the program took: WebKit never had it to open.
        self.assertEqual(self.page.execute("return [location.href, window.sameDocument]"),
                         ["kestrino://app/index.html", True])
        self.assertNotIn("refused navigation", self.app.log())
        self.assertEqual(self.page.execute("return testPage.dragEvents.length"), len(events))

    def test_a_drag_that_moves_on_ends_with_leave(self):
        events = self.drag(400, 300, 3, "leave", [self.video])
        self.assertEqual(events[0]["type"], "enter")
        self.assertEqual(events[0]["paths"], [self.video])
        self.assertEqual(events[-1], {"type": "leave"})
        self.assertNotIn("drop", [event["type"] for event in events])


if __name__ == "__main__":
    unittest.main()
