#!/usr/bin/env python3
"""childcgi's page in a real browser: headless Chromium, driven over its DevTools pipe, through lighttpd.

CHILDCGI_PROGRAM is the program; CHROMIUM may name the browser (else chromium on PATH); the screenshot
is written to CHILDCGI_RESULTS (else the current folder) as page.png.
"""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import web_servers

PAYLOAD = "<script>window.injected = 1</script><img src=x onerror=\"window.injected = 2\">"


class devtools:
    """Chromium with --remote-debugging-pipe: JSON messages, each ended by a NUL, on fds 3 and 4."""

    def __init__(self, browser):
        self.profile = tempfile.mkdtemp(prefix="childcgi-chromium-")
        to_browser, self.commands = os.pipe()
        self.replies, from_browser = os.pipe()
        flags = ["--headless", "--disable-gpu", "--remote-debugging-pipe", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + self.profile]
        # Chromium will not start as root inside its sandbox; a user's run keeps the sandbox.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def wire():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)
        self.process = subprocess.Popen([browser, *flags, "about:blank"], preexec_fn=wire, pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.reader = os.fdopen(self.replies, "rb")
        self.next_id = 0
        self.events = []

    def _read(self):
        data = b""
        while not data.endswith(b"\0"):
            chunk = self.reader.read1(65536)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            data += chunk
        return data

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            for raw in self.buffer_messages():
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError(f"{method}: {reply['error']}")
                    return reply["result"]
                self.events.append(reply)

    def buffer_messages(self):
        return [m for m in self._read().split(b"\0") if m]

    def wait_for(self, event):
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == event:
                    del self.events[i]
                    return e
            self.events.extend(json.loads(m) for m in self.buffer_messages())

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.reader.close()
        os.close(self.commands)
        shutil.rmtree(self.profile, ignore_errors=True)


class browser_test(unittest.TestCase):
    def test_the_page_shows_in_a_browser_and_a_script_in_a_header_stays_text(self):
        browser = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
        self.assertIsNotNone(browser, "no chromium: install Debian's chromium or name one in CHROMIUM")
        site = web_servers.site({"childcgi": os.environ["CHILDCGI_PROGRAM"]})
        tools = None
        try:
            web_servers.lighttpd(site)
            tools = devtools(browser)
            target = tools.call("Target.createTarget", url="about:blank")["targetId"]
            session = tools.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
            tools.call("Page.enable", session)
            tools.call("Network.enable", session)
            tools.call("Network.setExtraHTTPHeaders", session, headers={"Accept-Language": PAYLOAD})
            tools.call("Emulation.setDeviceMetricsOverride", session, width=900, height=1000, deviceScaleFactor=1,
                       mobile=False)
            tools.call("Page.navigate", session, url=site.url("/cgi-bin/childcgi?name=value&lang=en"))
            tools.wait_for("Page.loadEventFired")

            def evaluate(expression):
                return tools.call("Runtime.evaluate", session, expression=expression,
                                  returnByValue=True)["result"].get("value")
            self.assertEqual(evaluate("document.title"), "Console Child Process CGI")
            self.assertEqual(evaluate("typeof window.injected"), "undefined")
            self.assertEqual(evaluate("document.querySelectorAll('script, img').length"), 0)
            text = evaluate("document.body.innerText")
            self.assertIn("HTTP_ACCEPT_LANGUAGE = " + PAYLOAD, text)
            self.assertIn("QUERY_STRING = name=value&lang=en", text)
            shot = tools.call("Page.captureScreenshot", session, format="png")["data"]
            results = os.environ.get("CHILDCGI_RESULTS", ".")
            os.makedirs(results, exist_ok=True)
            with open(os.path.join(results, "page.png"), "wb") as f:
                f.write(base64.b64decode(shot))
        finally:
            if tools:
                tools.close()
            site.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
