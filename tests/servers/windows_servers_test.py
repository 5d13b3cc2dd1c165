#!/usr/bin/env python3
"""A Windows program behind a real Windows web server under wine, its page held against the Linux program's.

CHILDCGI_SERVER names the server (a Windows row of server_table.SERVERS), CHILDCGI_WINDOWS the program's
Windows (win32, win64), CHILDCGI_WINDOWS_BUILD its build (childcgi.exe, and tests/cgi_probe.exe, which
reports what the server hands a CGI program), CHILDCGI_PROGRAM the Linux program, CHILDCGI_WINE_PREFIXES
the folder of the tests' wine prefixes, and windows_hosts.py's variables where the servers are. The
server runs in a prefix of its own, made fresh for the test and ended with all its processes.
"""
import http.client
import os
import socket
import subprocess
import time
import unittest

import web_servers
import windows_hosts
from server_table import SERVERS
from servers_test import NAMES, TIMEOUT, parse_page, shown

PROGRAM = os.environ["CHILDCGI_PROGRAM"]
BUILD = os.environ["CHILDCGI_WINDOWS_BUILD"]
MiB = 1024 * 1024


class windows_server_test(unittest.TestCase):
    server = os.environ.get("CHILDCGI_SERVER", "go_windows")
    windows = os.environ.get("CHILDCGI_WINDOWS", "win32")
    facts = SERVERS[server]

    @classmethod
    def setUpClass(cls):
        cls.site = web_servers.site({"childcgi.exe": os.path.join(BUILD, "childcgi.exe"),
                                     "probe.exe": os.path.join(BUILD, "tests", "cgi_probe.exe")})
        cls.prefix = None
        try:
            cls.prefix = windows_hosts.wine_prefix(
                os.path.join(os.environ["CHILDCGI_WINE_PREFIXES"], f"{cls.server}.{cls.windows}"), cls.windows,
                cls.facts["windows_10"])
            cls.before = cls.prefix.processes()
            cls.facts["set_up"](cls.site, cls.prefix, cls.windows)
            print(f"{cls.server} for {cls.windows}: {cls.host_log()[0].decode()}; the prefix's processes before "
                  f"it started: {len(cls.before)}, while it serves: {len(cls.prefix.processes())}")
        except Exception:
            if cls.prefix:
                cls.prefix.stop()
            cls.site.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        left = cls.prefix.stop()
        cls.site.stop()
        print(f"the prefix's processes once it ended: {len(left)}")
        if cls.before or left:
            raise AssertionError(f"wine processes of the prefix before the server started: {cls.before}; "
                                 f"left once it ended: {left}")

    def request(self, method, target, body=None, headers=None):
        return web_servers.request(self.site.port, method, target, body, headers, TIMEOUT)

    def post(self, target, body):
        """A POST of BODY with its length, the whole of it sent before the answer is read."""
        connection = socket.create_connection(("127.0.0.1", self.site.port), timeout=TIMEOUT)
        try:
            connection.sendall((f"POST {target} HTTP/1.1\r\nHost: 127.0.0.1:{self.site.port}\r\n"
                                f"Content-Length: {len(body)}\r\nContent-Type: application/octet-stream\r\n"
                                "Connection: close\r\n\r\n").encode() + body)
            response = http.client.HTTPResponse(connection)
            response.begin()
            return response.status, response.getheader("Content-Type", ""), response.read()
        finally:
            connection.close()

    @classmethod
    def host_log(cls):
        """The lines of the server's log, its version first (the site's log of the loader's output)."""
        with open(cls.site.path(os.path.basename(cls.prefix.loader) + ".out"), "rb") as log:
            return log.read().splitlines()

    def logged(self, method, target):
        """How many bytes of the body the server took from the client for each METHOD TARGET so far, from
        its log."""
        mark = f"{method} {target}: ".encode()
        return [int(line.split(mark, 1)[1].split()[0]) for line in self.host_log() if mark in line]

    def taken(self, method, target, before):
        """What the server took of the body for the METHOD TARGET after the BEFORE it had logged: it logs
        the line as it ends the answer, which the client may have read already."""
        deadline = time.monotonic() + 10
        while len(self.logged(method, target)) <= before and time.monotonic() < deadline:
            time.sleep(0.1)
        taken = self.logged(method, target)[before:]
        self.assertTrue(taken, f"the server logged nothing for {method} {target}")
        return taken[0]

    def probe(self, target, headers=None, method="GET", body=None):
        """What the server hands a CGI program for this request: its environment and arguments, each
        told as childcgi's, and the line on its handles."""
        if method == "POST":
            status, _, data = self.post("/cgi-bin/probe" + target, body)
        else:
            status, _, data = self.request(method, "/cgi-bin/probe" + target, body, headers)
        self.assertEqual(status, 200, data[:300])
        handles, data = data.split(b"\n", 1)
        environment, arguments = data.split(b"\0\0", 1)

        def as_childcgi(value):
            return value.replace(b"/probe", b"/childcgi").replace(b"\\probe.exe", b"\\childcgi.exe")
        variables = {k: as_childcgi(v) for k, v in (entry.split(b"=", 1) for entry in environment.split(b"\0"))}
        print(f"{method} {target}: the server hands the program {handles.decode()}; its variables: "
              f"{' '.join(sorted(k.decode() for k in variables))}")
        return variables, [as_childcgi(a) for a in arguments.split(b"\0")[:-1]], handles

    def linux_page(self, variables, arguments, body=b""):
        """What the Linux program writes for these variables, arguments and body, less the CGI header
        that the server takes."""
        result = subprocess.run(arguments, executable=PROGRAM, env=variables, input=body, capture_output=True,
                                check=True)
        header, page = result.stdout.split(b"\r\n\r\n", 1)
        self.assertIn(b"content-type: text/html", header.lower())
        return page

    def assert_page(self, data, variables, arguments, body=b""):
        """DATA, the page as the client got it, is the Linux program's for the same request, and shows
        the variables and arguments the server passed."""
        lines = parse_page(self, data)
        self.assertEqual(lines[:len(NAMES)], [(n, shown(variables.get(n, b""))) for n in NAMES])
        self.assertEqual(lines[len(NAMES):], [(b"xCommandLine[%d]" % i, shown(a)) for i, a in enumerate(arguments)])
        self.assertEqual(data, self.linux_page(variables, arguments, body))
        return dict(lines)

    def test_a_get_with_a_query_shows_what_the_server_passes(self):
        # A browser's headers and a form's query: a page of more than one 1024-byte piece.
        headers = {"Accept": "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                             "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7",
                   "Accept-Language": "en-GB,en-US;q=0.9,en;q=0.8,de;q=0.7"}
        target = "?name=value&x=%3Cy%3E&z&comment=" + "a+longer+comment+from+a+form+field+" * 5
        variables, arguments, _ = self.probe(target, headers)
        self.assertEqual(variables[b"GATEWAY_INTERFACE"], b"CGI/1.1")
        self.assertEqual(variables[b"REQUEST_METHOD"], b"GET")
        self.assertEqual(variables[b"SERVER_PORT"], str(self.site.port).encode())
        self.assertEqual(variables[b"QUERY_STRING"], target[1:].encode())
        status, content_type, data = self.request("GET", "/cgi-bin/childcgi" + target, headers=headers)
        self.assertEqual(status, 200, data[:300])
        self.assertEqual(content_type.lower(), "text/html")
        self.assert_page(data, variables, arguments)

    def test_markup_in_the_query_and_the_headers_comes_back_escaped(self):
        query = "?q=<script>alert(1)</script>"
        headers = {"Accept": "<img src=x onerror=alert(1)>", "Accept-Language": "\"'><script>alert(2)</script>"}
        variables, arguments, _ = self.probe(query, headers)
        status, _, data = self.request("GET", "/cgi-bin/childcgi" + query, headers=headers)
        self.assertEqual(status, 200, data[:300])
        for markup in (b"<script", b"<img", b"\"'>"):
            self.assertNotIn(markup, data)
        values = self.assert_page(data, variables, arguments)
        self.assertEqual(values[b"QUERY_STRING"], shown(variables[b"QUERY_STRING"]))
        self.assertEqual(values[b"HTTP_ACCEPT"], b"&lt;img src=x onerror=alert(1)&gt;")
        self.assertEqual(values[b"HTTP_ACCEPT_LANGUAGE"], b"&quot;&#39;&gt;&lt;script&gt;alert(2)&lt;/script&gt;")

    def test_posts_get_the_whole_page_and_the_body_is_read(self):
        for size in (0, MiB, 10 * MiB):
            with self.subTest(size=size):
                body = b"x" * size
                variables, arguments, handles = self.probe("", method="POST", body=body)
                self.assertIn(b" body=%d" % size, handles)
                # Go's server passes no CONTENT_LENGTH for an empty body.
                self.assertEqual(variables.get(b"CONTENT_LENGTH", b"0"), str(size).encode())
                before = len(self.logged("POST", "/cgi-bin/childcgi"))
                started = time.monotonic()
                status, content_type, data = self.post("/cgi-bin/childcgi", body)
                self.assertLess(time.monotonic() - started, TIMEOUT)
                self.assertEqual(status, 200, data[:300])
                self.assertEqual(content_type.lower(), "text/html")
                values = self.assert_page(data, variables, arguments, body)
                self.assertEqual(values[b"REQUEST_METHOD"], b"POST")
                self.assertEqual(self.taken("POST", "/cgi-bin/childcgi", before), size)


if __name__ == "__main__":
    unittest.main(verbosity=2)
