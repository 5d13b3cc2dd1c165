#!/usr/bin/env python3
"""childcgi behind a real web server, compared with what that server hands a CGI program.

CHILDCGI_SERVER names the server (a name of server_table.SERVERS), CHILDCGI_PROGRAM the program,
CHILDCGI_PROBE a CGI program that reports its environment and arguments as they really are, and
CHILDCGI_PAGE_PARTS one that prints the page model's head and tail and the variables the page shows.
Run as root, each server also listens on an outside_network, a client on another network than the
machine's.
"""
import concurrent.futures
import html
import http.client
import os
import re
import select
import socket
import subprocess
import time
import unittest

import web_servers
from server_table import SERVERS
from source_tree import SOURCE

HEAD, TAIL, NAMES = subprocess.run([os.environ["CHILDCGI_PAGE_PARTS"]], check=True,
                                   capture_output=True).stdout.split(b"\0")
NAMES = NAMES.split()
# The server takes the CGI header; the page it passes on starts after it.
HEAD = HEAD.split(b"\r\n\r\n", 1)[1]
TITLE = re.search(rb"<Title>(.*)</Title>", HEAD)[1]
LINE = re.compile(rb"([A-Za-z_]+|xCommandLine\[\d+\]) = ([^<]*)<BR><BR>\r\r\n")
TIMEOUT = 20


def shown(value):
    """A value as the page shows it: its first 256 bytes, escaped, each LF after a CR."""
    text = html.escape(value[:256].decode("latin-1"), quote=True).replace("&#x27;", "&#39;")
    return text.encode("latin-1").replace(b"\n", b"\r\n")


def parse_page(test, body):
    """The page's (name, shown value) lines, after checking what stands around them."""
    test.assertTrue(body.startswith(HEAD), body[:200])
    test.assertTrue(body.endswith(TAIL), body[-200:])
    middle = body[len(HEAD):-len(TAIL)]
    lines = LINE.findall(middle)
    test.assertEqual(b"".join(n + b" = " + v + b"<BR><BR>\r\r\n" for n, v in lines), middle)
    return lines


class server_test(unittest.TestCase):
    server = os.environ.get("CHILDCGI_SERVER", "lighttpd")
    facts = SERVERS[server]

    @classmethod
    def setUpClass(cls):
        cls.site = web_servers.site({"childcgi": os.environ["CHILDCGI_PROGRAM"],
                                     "probe": os.environ["CHILDCGI_PROBE"]}, outside=os.geteuid() == 0)
        try:
            cls.facts["set_up"](cls.site)
        except Exception:
            cls.site.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def request(self, method, target, body=None, headers=None):
        return web_servers.request(self.site.port, method, target, body, headers, TIMEOUT)

    def probe(self, target, headers=None, method="GET", body=None):
        """What the server hands a CGI program for this request: its environment and its arguments."""
        status, _, data = self.request(method, "/cgi-bin/probe" + target, body, headers)
        self.assertEqual(status, 200)
        environment, arguments = data.split(b"\0\0", 1)
        variables = dict(entry.split(b"=", 1) for entry in environment.split(b"\0"))
        # The two requests differ only in the program's name.
        variables = {k: v.replace(b"/probe", b"/childcgi") for k, v in variables.items()}
        return variables, [a.replace(b"/probe", b"/childcgi") for a in arguments.split(b"\0")[:-1]]

    def page(self, target, headers=None, method="GET", body=None):
        status, content_type, data = self.request(method, "/cgi-bin/childcgi" + target, body, headers)
        self.assertEqual(status, 200, data[:300])
        self.assertEqual(content_type.lower(), "text/html")
        return parse_page(self, data)

    def assert_page_shows(self, lines, variables, arguments):
        self.assertEqual(lines[:len(NAMES)], [(n, shown(variables.get(n, b""))) for n in NAMES])
        self.assertEqual(lines[len(NAMES):], [(b"xCommandLine[%d]" % i, shown(a)) for i, a in enumerate(arguments)])

    def skip_if_the_server_refuses_any_program(self, target, status):
        """A request the server refuses whatever the program, for a limit of its own (unstable's mod_cgid
        answers 500 to thousands of query words, AH01248), is no fault of childcgi's: the test is skipped
        when the probe's GET of the same target is refused with a server error too (mod_cgid answers 500
        or 503), with the server's reason. A refusal of childcgi alone, or one that is no server error,
        goes on to fail."""
        probe_status, _, _ = self.request("GET", "/cgi-bin/probe" + target)
        if status < 500 or probe_status < 500:
            return
        reasons = []
        for folder, _, names in os.walk(self.site.root):
            for name in sorted(names):
                if name == "error.log":
                    with open(os.path.join(folder, name), errors="replace") as log:
                        reasons += [line.strip() for line in log if " AH" in line][-2:]
        self.skipTest(f"{self.server} answers {status} to this request for any CGI program (the probe's GET of "
                      f"it: {probe_status}): {'; '.join(reasons) or 'its error log gives no reason'}")

    def test_a_get_shows_what_the_server_passes(self):
        headers = {"Accept": "text/html,*/*;q=0.8", "Accept-Language": "en-GB,en;q=0.9"}
        target = "?name=value&x=%3Cy%3E&z"
        variables, arguments = self.probe(target, headers)
        self.assertEqual(variables[b"GATEWAY_INTERFACE"], b"CGI/1.1")
        self.assertEqual(variables[b"REQUEST_METHOD"], b"GET")
        self.assertEqual(variables[b"SERVER_PORT"], str(self.site.port).encode())
        self.assertEqual(variables[b"QUERY_STRING"], target[1:].encode())
        self.assert_page_shows(self.page(target, headers), variables, arguments)

    def test_a_search_query_shows_the_arguments_the_server_passes(self):
        variables, arguments = self.probe("?alpha+beta")
        lines = self.page("?alpha+beta")
        self.assert_page_shows(lines, variables, arguments)
        # Some servers hand the words of a query without "=" to the program as arguments.
        words = [b"alpha", b"beta"] if self.facts["query_words_are_arguments"] else []
        self.assertEqual(arguments[1:], words)

    def post(self, target, body, expect_continue=False):
        """A POST of BODY as curl sends it: with its length, and, with EXPECT_CONTINUE, the headers first,
        the body once the server says 100 Continue (or after a second without an answer)."""
        connection = socket.create_connection(("127.0.0.1", self.site.port), timeout=TIMEOUT)
        try:
            head = (f"POST {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n"
                    "Content-Type: application/octet-stream\r\nConnection: close\r\n")
            if expect_continue:
                connection.sendall((head + "Expect: 100-continue\r\n\r\n").encode())
                select.select([connection], [], [], 1)
            else:
                connection.sendall((head + "\r\n").encode())
            connection.sendall(body)
            response = http.client.HTTPResponse(connection)
            response.begin()  # passes over a 100 Continue
            return response.status, response.read()
        finally:
            connection.close()

    def test_posts_of_any_size_get_the_whole_page_promptly(self):
        for size in (0, 1024, 200 * 1024, 1024 * 1024, 10 * 1024 * 1024):
            for expect_continue in (False, True):
                what = f"{size} bytes, {'with' if expect_continue else 'without'} Expect: 100-continue"
                started = time.monotonic()
                status, data = self.post("/cgi-bin/childcgi", b"x" * size, expect_continue)
                self.assertLess(time.monotonic() - started, 10, what)
                self.assertEqual(status, 200, what)
                values = dict(parse_page(self, data)[:16])
                self.assertEqual(values[b"REQUEST_METHOD"], b"POST", what)
                self.assertEqual(values[b"CONTENT_LENGTH"], str(size).encode(), what)

    def test_a_page_larger_than_a_pipe_comes_back_for_a_large_body(self):
        # A search query's words become arguments on some servers: 3,900 of them make a page of some
        # 128 KB, more than a pipe or socket holds while the server is still writing the body.
        if not self.facts["query_words_are_arguments"]:
            self.skipTest(f"{self.server} passes no query's words as arguments")
        words = "+".join(["w"] * 3900)
        started = time.monotonic()
        status, data = self.post("/cgi-bin/childcgi?" + words, b"y" * (1024 * 1024))
        if status != 200:
            self.skip_if_the_server_refuses_any_program("?" + words, status)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(status, 200)
        self.assertGreater(len(data), 64 * 1024)
        self.assertEqual(len(parse_page(self, data)), 16 + 1 + 3900)

    def test_a_chunked_upload_gets_the_page(self):
        # Without CONTENT_LENGTH the program reads no body. Some servers take the whole body first and
        # pass its length; others pass none.
        if self.facts["chunked_page_lost"]:
            self.skipTest(self.facts["chunked_page_lost"])
        body = b"z" * (200 * 1024)
        # A body given in pieces, with no length, is sent chunked.
        status, _, data = self.request("POST", "/cgi-bin/childcgi", iter([body[:1024], body[1024:]]))
        self.assertEqual(status, 200)
        values = dict(parse_page(self, data)[:16])
        self.assertEqual(values[b"CONTENT_LENGTH"], b"204800" if self.facts["passes_chunked_length"] else b"")

    def test_a_hundred_concurrent_requests_each_get_the_whole_page(self):
        def one(i):
            status, _, data = self.request("GET", f"/cgi-bin/childcgi?request={i}")
            return status, data
        with concurrent.futures.ThreadPoolExecutor(max_workers=100) as pool:
            results = list(pool.map(one, range(100)))
        for i, (status, data) in enumerate(results):
            self.assertEqual(status, 200)
            lines = parse_page(self, data)
            self.assertEqual(len(lines), 17)
            self.assertEqual(dict(lines)[b"QUERY_STRING"], b"request=%d" % i)

    def test_hostile_queries_and_headers_come_back_escaped(self):
        query = "?q=<script>alert(1)</script>"
        header = {"Accept": "<img src=x onerror=alert(1)>", "Accept-Language": "\"'><script>alert(2)</script>"}
        variables, _ = self.probe(query, header)
        status, _, data = self.request("GET", "/cgi-bin/childcgi" + query, headers=header)
        self.assertEqual(status, 200)
        for markup in (b"<script", b"<img", b"\"'>"):
            self.assertNotIn(markup, data)
        values = dict(parse_page(self, data)[:16])
        self.assertEqual(values[b"QUERY_STRING"], shown(variables[b"QUERY_STRING"]))
        self.assertEqual(values[b"HTTP_ACCEPT"], b"&lt;img src=x onerror=alert(1)&gt;")
        self.assertEqual(values[b"HTTP_ACCEPT_LANGUAGE"], b"&quot;&#39;&gt;&lt;script&gt;alert(2)&lt;/script&gt;")

    def test_childcgi_answers_this_machine_alone(self):
        if not self.site.outside:
            self.skipTest("not root: no network namespace for a client from outside")
        outside = self.site.outside
        # The other CGI programs stay open to all: the rule is childcgi's alone. The probe also shows that a
        # request from the namespace reaches the server from an address of its own.
        status, data = outside.get(self.site.port, "/cgi-bin/probe")
        self.assertEqual(status, 200, data[:300])
        self.assertIn(b"REMOTE_ADDR=" + outside.client_address.encode() + b"\0", data)
        # Every way to the program's file: with a query, with a path below it (most servers run childcgi
        # for it, with PATH_INFO; some refuse it), through a doubled slash or a dot segment.
        for target in ("/cgi-bin/childcgi", "/cgi-bin/childcgi?name=value", "/cgi-bin/childcgi/more/path",
                       "/cgi-bin//childcgi", "/cgi-bin/./childcgi"):
            with self.subTest(target):
                status, _, data = self.request("GET", target)
                print(f"GET {target} from 127.0.0.1: {status}")
                if self.facts["path_below_program_runs"] or "/more/" not in target:
                    self.assertEqual(status, 200, data[:300])
                    self.assertTrue(data.startswith(HEAD), data[:300])
                status, data = outside.get(self.site.port, target)
                print(f"GET {target} from {outside.client_address}: {status}")
                self.assertEqual(status, 403, data[:300])
                self.assertNotIn(TITLE, data)

    def test_the_manual_gives_the_rule_this_server_runs_with(self):
        rule = self.facts["local_only"]
        if self.facts["conffile"]:
            with open(os.path.join(SOURCE, self.facts["conffile"])) as f:
                self.assertIn(rule, f.read())
        with open(os.path.join(SOURCE, "docs", "childcgi.8.in")) as f:
            manual = f.read().replace("\\-", "-").replace("\\e", "\\")
        self.assertIn(rule, manual)


if __name__ == "__main__":
    unittest.main(verbosity=2)
