"""Calls from the page to the native side: routing, replies, refusals, and what the page may load."""

import re
import unittest

import harness


class ShellPageCalls(harness.PageTestCase):
    def test_the_shell_api_is_in_place_before_the_page_scripts_run(self):
        state = self.page.execute(
            "return [testPage.shellPresent, __KESTRINO__.windowLabel, Object.keys(__KESTRINO__).sort()]")
        self.assertEqual(state, [True, "main", ["invoke", "listen", "version", "windowLabel"]])

    def test_calls_resolve_with_their_json_reply(self):
        cases = [
            ("shell|version", {}, "1.0.0"),
            ("video_surface_id", {}, None),
            ("path_is_dir", {"path": "/"}, True),
            ("file_exists", {"path": "/definitely/not/here"}, False),
        ]
        for cmd, args, value in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.page.call(cmd, args), {"ok": True, "value": value})
        self.assertEqual(self.page.execute_async("return await __KESTRINO__.version();"), "1.0.0")

    def test_failures_reject_with_the_message_string_itself(self):
        cases = [
            ("file_exists", {}, "invalid args `path` for command `file_exists`: "
                                "command file_exists missing required key path"),
            ("file_exists", {"path": 5}, "invalid args `path` for command `file_exists`: "
                                         "invalid type: integer `5`, expected a string"),
            ("no_such_command", {}, "Command no_such_command not found"),
            ("window|set_title", {"title": "x"}, "operation window|set_title is not allowed"),
            ("libmpv|open_window", {}, "operation libmpv|open_window is not allowed"),
            ("shell|emit", {}, "operation shell|emit is not allowed"),
        ]
        for cmd, args, message in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.page.call(cmd, args), {"ok": False, "error": message, "errorType": "string"})

    def test_a_call_without_the_invocation_key_is_refused_before_it_runs(self):
        post = ("try { return {ok: true, value: await window.webkit.messageHandlers.kestrino.postMessage(args[0])}; }"
                " catch (e) { return {ok: false, error: String(e && e.message || e)}; }")
        bodies = {
            "no key": '{"cmd":"frontend_log","args":{"message":"keyless call ran"}}',
            "wrong key": '{"key":"00000000000000000000000000000000","cmd":"frontend_log",'
                         '"args":{"message":"keyless call ran"}}',
            "key of another type": '{"key":7,"cmd":"frontend_log","args":{"message":"keyless call ran"}}',
        }
        for name, body in bodies.items():
            with self.subTest(name):
                self.assertEqual(self.page.execute_async(post, body), {"ok": False, "error": "invalid invocation key"})
        self.page.call("frontend_log", {"message": "keyed call ran"})
        log = self.app.wait_for_log("keyed call ran")
        self.assertNotIn("keyless call ran", log)

    def test_malformed_calls_are_refused(self):
        post = ("try { return {ok: true, value: await window.webkit.messageHandlers.kestrino.postMessage(args[0])}; }"
                " catch (e) { return {ok: false, error: String(e && e.message || e)}; }")
        cases = [
            ({"cmd": "data_dir"}, "a call must be one JSON text"),
            ("not json", "a call must be a JSON object with a command name"),
            ('{"key": "x", "args": {}}', "a call must be a JSON object with a command name"),
            # Deeper than any argument may nest: refused before anything walks it.
            ('{"cmd":"save_marks","args":{"videoPath":"/v.mp4","marks":' + "[" * 100000 + "]" * 100000 + "}}",
             "a call must not nest deeper than 130 levels"),
        ]
        for body, message in cases:
            with self.subTest(body=str(body)[:60]):
                self.assertEqual(self.page.execute_async(post, body), {"ok": False, "error": message})
        self.assertEqual(self.page.call("path_is_dir", {"path": "/"}), {"ok": True, "value": True})

    def test_page_scripts_cannot_read_the_invocation_key(self):
        # A page that replaces what invoke might use sees the arguments only, never the key.
        seen = self.page.execute_async("""
            const seen = [];
            const stringify = JSON.stringify;
            JSON.stringify = function (...a) { seen.push(stringify(a)); return stringify(...a); };
            Object.prototype.toJSON = function () { seen.push(Object.keys(this).join(',')); return this; };
            try {
              const reply = await __KESTRINO__.invoke('path_is_dir', {path: '/'});
              seen.push(String(reply));
            } finally {
              JSON.stringify = stringify;
              delete Object.prototype.toJSON;
            }
            seen.push(Object.getOwnPropertyNames(window).join(','));
            return seen;
        """)
        self.assertIn("true", seen)
        for text in seen:
            self.assertIsNone(re.search(r"[0-9a-f]{32}", text), text[:200])

    def test_the_page_cannot_navigate_away(self):
        # The program refuses a navigation to another site once WebKit asks it; WebKit itself refuses
        # one to a local file at once, without asking. Either way the same document stays.
        self.page.execute("window.sameDocument = true;")
        for target, refused_in_log in [("https://example.com/", True), ("file:///etc/hostname", False)]:
            with self.subTest(target):
                self.page.execute("location.href = arguments[0];", target)
                if refused_in_log:
                    self.app.wait_for_log(f"refused navigation to {target}")
                self.assertEqual(self.page.execute("return [location.href, window.sameDocument]"),
                                 ["kestrino://app/index.html", True])
                self.assertEqual(self.page.call("shell|version"), {"ok": True, "value": "1.0.0"})

    def test_page_files_come_from_the_embedded_assets(self):
        replies = self.page.execute_async("""
            const css = await fetch('/assets/index-T3st.css');
            const route = await fetch('/some/route');
            return [css.status, (await css.text()).includes('#stage'), (await route.text()).includes('test page')];
        """)
        self.assertEqual(replies, [200, True, True])


if __name__ == "__main__":
    unittest.main()
