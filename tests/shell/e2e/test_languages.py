"""The real page in the real program shows the texts of languages in their own scripts with real
glyphs: switched to Hindi and to Thai, no letter of the page's labels is drawn as the empty box that
stands for a character no installed font has."""

import os
import tempfile
import unittest

import harness

harness.APP = os.environ.get("KESTRINO_APP", "kestrino")

# Draws each of the given characters in a label's own font family (the stylesheet's stack and the
# fonts the web view falls back to) and answers those drawn exactly like the first character of
# `box`, a character that no font has: all such characters come out as the same empty box.
CHARACTERS_DRAWN_AS_BOX = """
const [selector, box, characters] = arguments;
const canvas = document.createElement('canvas');
canvas.width = 96;
canvas.height = 64;
const context = canvas.getContext('2d', {willReadFrequently: true});
context.font = `40px ${getComputedStyle(document.querySelector(selector)).fontFamily}`;
context.textBaseline = 'middle';
const draw = (character) => {
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.fillText(character, 16, 32);
  return context.getImageData(0, 0, canvas.width, canvas.height).data.join(',');
};
const boxPixels = draw(box);
return characters.filter((character) => draw(character) === boxPixels);
"""

# Code points that no font gives a glyph (unassigned in Unicode).
NO_FONT_HAS = ("\u0378", "\u0379")

LABELS = ".app"


class ShellLanguages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kestrino-languages-", ignore_cleanup_errors=True)
        env = {"XDG_DATA_HOME": os.path.join(cls.folder.name, "data"),
               "XDG_CACHE_HOME": os.path.join(cls.folder.name, "cache")}
        cls.app = harness.App(env=env)
        cls.page = harness.Page(cls.app, ready="return !!document.querySelector('.language-select')")

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.app.stop()
        cls.folder.cleanup()

    def switch_to(self, code):
        """Picks the language in the top bar's menu as a user does."""
        self.page.choose(f".language-select option[value='{code}']")
        self.page.wait_for_value("return document.documentElement.lang", code, what=f"the page in {code}")

    def drawn_as_box(self, characters):
        return self.page.execute(CHARACTERS_DRAWN_AS_BOX, LABELS, NO_FONT_HAS[0], list(characters))

    def test_the_missing_glyph_box_is_told_apart_from_a_letter(self):
        self.assertEqual(self.drawn_as_box([NO_FONT_HAS[1], "A", "\u4e2d"]), [NO_FONT_HAS[1]])

    def test_a_pick_is_kept_when_the_page_draws_itself_again_on_its_way(self):
        # The browser selects the option, then dispatches the change; after each listener WebKit runs
        # the microtasks waiting, so that an answer of the player that came just before (here a click
        # on the playlist toggle) draws the top bar again before the page reads the pick.
        for code in ("th", "en"):
            with self.subTest(language=code):
                self.page.execute(
                    "const select = document.querySelector('.language-select');"
                    "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);"
                    "queueMicrotask(() => document.querySelector('.topbar-list').click());"
                    "select.dispatchEvent(new Event('change', {bubbles: true}));", code)
                self.page.wait_for_value("return document.documentElement.lang", code, what=f"the page in {code}")
                self.assertEqual(self.page.execute("return document.querySelector('.language-select').value"), code)

    def test_hindi_and_thai_labels_have_real_glyphs(self):
        scripts = {"hi": ("Devanagari", "\u0900", "\u097f"), "th": ("Thai", "\u0e00", "\u0e7f")}
        for code, (script, first, last) in scripts.items():
            with self.subTest(language=code):
                self.switch_to(code)
                text = self.page.execute("return document.querySelector(arguments[0]).innerText", LABELS)
                letters = sorted({c for c in text if first <= c <= last})
                self.assertGreater(len(letters), 5, f"the page shows little {script}: {text!r}")
                self.assertEqual(self.drawn_as_box(letters), [],
                                 f"{script} letters drawn as empty boxes: no installed font has them")


if __name__ == "__main__":
    unittest.main()
