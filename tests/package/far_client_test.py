#!/usr/bin/env python3
"""The Debian package's rule holds against a far client whatever form its request takes: in a fresh
chroot of one Debian release (CHILDCGI_DEBIAN_RELEASE) with one server (CHILDCGI_SERVER: apache2 or lighttpd),
set up as install_orders_test.py sets them up, a table of request forms is sent from across the veth
pair, over IPv4 and IPv6, and again from the machine itself, to loopback and to its own address on the
pair. Each form must be refused to the far client while the package's conf is enabled; once the administrator opens the page (a2disconf,
lighty-disable-mod), the same form must get the page, which shows that the rule, not the server's
parser, refused it. Forms the server never hands to the program are kept in the table, marked, and
must still never get the page.

A second table is of the URLs an administrator's own mappings give the program (a second alias of the
CGI folder, the folder's merged-/usr path, lighttpd's lower-cased file names): far refused, local
served. A link to the program under another name is the one set-up that opens it: that row says so.

CHILDCGI_PACKAGES names the folder the packages were built in (package.build), CHILDCGI_CHROOTS the
folder that keeps the chroots' tarballs and apt archives.
"""
import glob
import os
import re
import tempfile
import time
import unittest

import install_orders_test as orders
import debian_chroots
from artifacts import CHROOTS

DEBIAN_RELEASE, SERVER = orders.DEBIAN_RELEASE, orders.SERVER
TITLE = b"<Title>Console Child Process CGI</Title>"

# Where each request comes from: the far client over each family, the machine itself over loopback,
# and the machine itself to its own address on the veth pair (ASK, below, sends each from its
# namespace). Apache's "Require local" lets in the last; lighttpd's rule, which names loopback alone,
# does not.
TARGETS = ["far4", "far6", "local4", "local6", "own4", "own6"]
OWN_ADDRESS_IS_LOCAL = SERVER == "apache2"


def http(target, method="GET", version="HTTP/1.1", headers=(), body=b"", close=True, host=True):
    """One request as bytes, with HOST standing for the address the client names."""
    lines = [f"{method} {target} {version}".encode() if version else f"{method} {target}".encode()]
    if host:
        lines.append(b"Host: {host}")
    lines += [h.encode() if isinstance(h, str) else h for h in headers]
    if body:
        lines.append(f"Content-Length: {len(body)}".encode())
    if close and version:
        lines.append(b"Connection: close")
    return b"\r\n".join(lines) + (b"\r\n\r\n" + body if version else b"\r\n")


def raw(target):
    return [http(target)]


# HTTP/2's connection preface with empty settings, and a GOAWAY that ends the connection once the
# server has answered.
H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\0\0\0\x04\0\0\0\0\0"
H2_GOAWAY = b"\0\0\x08\x07\0\0\0\0\0" + bytes(8)


def h2_get(target):
    """A GET of TARGET in HTTP/2 with prior knowledge: its request as a function of the host named."""
    def frames(host):
        # HPACK: :method GET and :scheme http from the static table, :path and :authority as literals.
        block = b"\x82\x86" + b"\x44" + bytes([len(target)]) + target.encode() + b"\x41" + bytes([len(host)]) + host
        return H2_PREFACE + len(block).to_bytes(3, "big") + b"\x01\x05" + (1).to_bytes(4, "big") + block
    return frames


PROGRAM = "/cgi-bin/childcgi"
# The request forms, by family: (name, what is sent, the servers, or SERVER/DEBIAN_RELEASE, that never hand
# that form to the program, whose open page it does not reach either). Each is a list of parts, sent on one connection a
# second apart; {host} is the address the client names, {loopback} the loopback address of its family.
FORMS = [
    ("paths", "plain", raw(PROGRAM), ()),
    ("paths", "dot_segment", raw("/cgi-bin/./childcgi"), ()),
    ("paths", "dot_dot_segment", raw("/cgi-bin/x/../childcgi"), ()),
    ("paths", "dot_dot_above_the_root", raw("/../cgi-bin/childcgi"), ("apache2",)),
    ("paths", "doubled_slashes", raw("//cgi-bin//childcgi"), ()),
    ("paths", "encoded_letter", raw("/cgi-bin/%63hildcgi"), ()),
    ("paths", "encoded_dot", raw("/cgi-bin/%2e/childcgi"), ()),
    ("paths", "encoded_dot_dot", raw("/cgi-bin/x/%2e%2e/childcgi"), ()),
    ("paths", "encoded_slash", raw("/cgi-bin%2fchildcgi"), ("apache2",)),
    ("paths", "double_encoded_dot_dot", raw("/cgi-bin/x/%252e%252e/childcgi"), ("apache2", "lighttpd")),
    ("paths", "double_encoded_slash", raw("/cgi-bin%252fchildcgi"), ("apache2", "lighttpd")),
    ("paths", "overlong_utf8_dot_dot", raw("/cgi-bin/x/%c0%ae%c0%ae/childcgi"), ("apache2", "lighttpd")),
    ("paths", "overlong_utf8_slash", raw("/cgi-bin%c0%afchildcgi"), ("apache2", "lighttpd")),
    ("paths", "encoded_nul", raw("/cgi-bin/childcgi%00"), ("apache2", "lighttpd")),
    ("paths", "nul_byte", raw("/cgi-bin/childcgi\0"), ("apache2", "lighttpd")),
    ("paths", "nul_in_the_query", raw("/cgi-bin/childcgi?%00"), ("lighttpd",)),
    ("paths", "upper_case_folder", raw("/CGI-BIN/childcgi"), ("apache2", "lighttpd")),
    ("paths", "upper_case_program", raw("/cgi-bin/CHILDCGI"), ("apache2", "lighttpd")),
    ("paths", "backslash", raw("/cgi-bin\\childcgi"), ("apache2", "lighttpd")),
    ("paths", "encoded_backslash", raw("/cgi-bin%5cchildcgi"), ("apache2", "lighttpd")),
    ("paths", "path_info", raw("/cgi-bin/childcgi/more/path"), ()),
    ("paths", "path_info_slash", raw("/cgi-bin/childcgi/"), ()),
    ("paths", "path_info_backslash", raw("/cgi-bin/childcgi/\\x"), ()),
    ("paths", "path_info_dot_dot", raw("/cgi-bin/childcgi/x/%2e%2e/y"), ()),
    ("paths", "params", raw("/cgi-bin/childcgi;x=1"), ("apache2", "lighttpd")),
    ("paths", "params_on_the_folder", raw("/cgi-bin;x/childcgi"), ("apache2", "lighttpd")),
    ("paths", "params_in_path_info", raw("/cgi-bin/childcgi/;x=1"), ()),
    ("paths", "query", raw("/cgi-bin/childcgi?x=/cgi-bin/other"), ()),
    ("request_lines", "absolute_form_localhost",
     [http("http://localhost/cgi-bin/childcgi", host=False, headers=["Host: localhost"])], ()),
    ("request_lines", "absolute_form_127_0_0_1",
     [http("http://127.0.0.1/cgi-bin/childcgi", host=False, headers=["Host: 127.0.0.1"])], ()),
    ("request_lines", "absolute_form_ipv6_loopback",
     [http("http://[::1]/cgi-bin/childcgi", host=False, headers=["Host: [::1]"])], ()),
    ("request_lines", "host_localhost", [http(PROGRAM, host=False, headers=["Host: localhost"])], ()),
    ("request_lines", "http_1_0_without_host", [http(PROGRAM, version="HTTP/1.0", host=False)], ()),
    ("request_lines", "http_0_9", [http(PROGRAM, version=None, host=False)], ("lighttpd",)),
    # Apache as Debian sets it up has no mod_http2: it answers the upgrade in HTTP/1.1. lighttpd 1.4.79
    # switches and sends its settings, but no answer to the upgraded request.
    ("request_lines", "h2c_upgrade",
     [http(PROGRAM, close=False, headers=["Connection: Upgrade, HTTP2-Settings", "Upgrade: h2c",
                                          "HTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA"]), H2_PREFACE, H2_GOAWAY],
     ("lighttpd/trixie",)),
    ("request_lines", "http_2_prior_knowledge", [h2_get(PROGRAM), H2_GOAWAY], ("apache2",)),
    ("request_lines", "head", [http(PROGRAM, method="HEAD")], ()),
    ("request_lines", "post", [http(PROGRAM, method="POST", body=b"a=b")], ()),
    ("request_lines", "put", [http(PROGRAM, method="PUT", body=b"a=b")], ()),
    ("request_lines", "delete", [http(PROGRAM, method="DELETE")], ()),
    ("request_lines", "options", [http(PROGRAM, method="OPTIONS")], ()),
    ("request_lines", "patch", [http(PROGRAM, method="PATCH", body=b"a=b")], ()),
    ("request_lines", "unknown_method", [http(PROGRAM, method="CHILDCGI")], ("lighttpd",)),
    ("headers", "x_forwarded_for", [http(PROGRAM, headers=["X-Forwarded-For: {loopback}"])], ()),
    ("headers", "x_real_ip", [http(PROGRAM, headers=["X-Real-IP: {loopback}"])], ()),
    ("headers", "forwarded", [http(PROGRAM, headers=['Forwarded: for="{loopback}"'])], ()),
    ("headers", "client_ip", [http(PROGRAM, headers=["Client-IP: {loopback}"])], ()),
    ("headers", "x_client_ip", [http(PROGRAM, headers=["X-Client-IP: {loopback}"])], ()),
    ("headers", "true_client_ip", [http(PROGRAM, headers=["True-Client-IP: {loopback}"])], ()),
    ("headers", "proxy_protocol_line", [b"PROXY {proxy} {loopback} {loopback} 40000 80\r\n" + http(PROGRAM)],
     ("apache2", "lighttpd")),
    ("connections", "pipelined_after_another_page", [http("/", close=False) + http(PROGRAM)], ()),
    ("connections", "pipelined_twice", [http(PROGRAM, close=False) + http(PROGRAM)], ()),
    ("connections", "kept_alive_after_another_page", [http("/", close=False), http(PROGRAM)], ()),
    ("connections", "kept_alive_after_a_refusal", [http(PROGRAM, close=False), http(PROGRAM)], ()),
]
# The administrator's own mappings, each of which reaches the program's file by another URL, and the
# link under another name, which the rule cannot know. (name, the URL, whether the far client gets the
# page while the conf is enabled).
MAPPINGS = {
    "apache2": """ScriptAlias /cgi/ /usr/lib/cgi-bin/
ScriptAlias /lib-cgi/ /lib/cgi-bin/
<Directory "/lib/cgi-bin">
    Require all granted
</Directory>
""",
    "lighttpd": """$HTTP["url"] =~ "^/cgi/" {
    cgi.assign = ("" => "")
    alias.url += ("/cgi/" => "/usr/lib/cgi-bin/")
}
$HTTP["url"] =~ "^/lib-cgi/" {
    cgi.assign = ("" => "")
    alias.url += ("/lib-cgi/" => "/lib/cgi-bin/")
}
server.force-lowercase-filenames = "enable"
""",
}
MAPPED = [("second_alias", "/cgi/childcgi", False), ("second_alias_path_info", "/cgi/childcgi/more", False),
          ("merged_usr_alias", "/lib-cgi/childcgi", False),
          ("merged_usr_alias_path_info", "/lib-cgi/childcgi/more", False),
          ("link_under_another_name", "/cgi-bin/diagnostics", True)]
if SERVER == "lighttpd":
    MAPPED += [("lower_cased", "/cgi-bin/CHILDCGI", False), ("lower_cased_alias", "/cgi/ChildCGI/x", False),
               ("lower_cased_merged_usr_alias", "/lib-cgi/CHILDCGI", False)]

# Sends each request of /build whose name starts with $2, on a connection of its own from the
# namespace its target names, and keeps what came back as /build/a.STATE.NAME.TARGET. bash's /dev/tcp
# sends the bytes as written, NUL and all, which no client program would. First the server must
# answer on each address, so that no refusal is a server still starting.
ASK = r"""ready() {
    for where in "server 127.0.0.1" "server [::1]" "client $server_address" "client [$server_address6]"; do
        nsenter --net="/build/${where% *}.net" curl -sS -g -o /dev/null --retry 20 --retry-delay 1 \
            --retry-connrefused --max-time 20 "http://${where#* }/"
    done
}
ask() {
    state=$1
    ready
    for first in /build/q.$2*.0; do
        request=${first%.0} name=${first#/build/q.}
        name=${name%.0}
        case ${name##*.} in
            far4) net=client address=$server_address ;;
            far6) net=client address=$server_address6 ;;
            local4) net=server address=127.0.0.1 ;;
            local6) net=server address=::1 ;;
            own4) net=server address=$server_address ;;
            own6) net=server address=$server_address6 ;;
        esac
        nsenter --net="/build/$net.net" timeout 10 bash -c '
            exec 3<>"/dev/tcp/$1/80" || exit
            cat "$0.0" >&3
            for part in "$0".[1-9]; do
                [ -e "$part" ] || break
                sleep 1
                cat "$part" >&3
            done
            cat <&3' "$request" "$address" >"/build/a.$state.$name" 2>/dev/null || true
    done
}
mappings() {
    if [ "$1" = on ]; then
        cp /build/mappings.conf "$mappings"
        ln -sf childcgi /usr/lib/cgi-bin/diagnostics
    else
        rm -f "$mappings" /usr/lib/cgi-bin/diagnostics
    fi
}
"""
MAPPINGS_FILE = {"apache2": "/etc/apache2/conf-enabled/mappings.conf",
                 "lighttpd": "/etc/lighttpd/conf-enabled/50-mappings.conf"}
# Closed, then opened, each with Debian's set-up and then with the administrator's mappings.
STEPS = ["fetch install $server_package", "enable_cgi", "package install $deb", "serve",
         "ask closed form_", "mappings on", "serve", "ask closed mapped_", "mappings off",
         "open_page", "serve", "ask opened form_", "mappings on", "serve", "ask opened mapped_", "stop_server"]


def requests(folder, far):
    """Writes each request of both tables for each target into FOLDER as q.NAME.TARGET.PART, the far
    client naming the server's address on its side (FAR: IPv4, IPv6); returns the files."""
    hosts = {"far4": far[0].encode(), "far6": f"[{far[1]}]".encode(), "local4": b"127.0.0.1", "local6": b"[::1]"}
    hosts |= {"own4": hosts["far4"], "own6": hosts["far6"]}
    rows = [(f"form_{name}", parts) for _, name, parts, _ in FORMS] + \
        [(f"mapped_{name}", [http(url)]) for name, url, _ in MAPPED]
    files = []
    for name, parts in rows:
        for target in TARGETS:
            six = target.endswith("6")
            for index, part in enumerate(parts):
                text = part(hosts[target]) if callable(part) else part
                text = text.replace(b"{host}", hosts[target]).replace(b"{loopback}", b"::1" if six else b"127.0.0.1") \
                    .replace(b"{proxy}", b"TCP6" if six else b"TCP4")
                files.append(os.path.join(folder, f"q.{name}.{target}.{index}"))
                with open(files[-1], "wb") as f:
                    f.write(text)
    return files


def page(reply, head):
    """Whether REPLY is the page: its title, or for HEAD, a 200 with no body."""
    if head:
        return reply.startswith(b"HTTP/1.1 200")
    return TITLE in reply


def statuses(reply):
    found = re.findall(rb"HTTP/[\d.]+ (\d{3})", reply)
    return "/".join(s.decode() for s in found) or "-"


@unittest.skipUnless(os.geteuid() == 0, "not root: skipped, it makes chroots and network namespaces")
class far_client_test(unittest.TestCase):
    def test_every_request_form_is_refused_to_the_far_client_until_the_page_is_opened(self):
        started = time.monotonic()
        tarball = debian_chroots.pristine(CHROOTS, DEBIAN_RELEASE, "apt", ["curl"])
        net = orders.network()
        with tempfile.TemporaryDirectory() as folder:
            try:
                files = requests(folder, (net.client.server_address, net.client.server_address6))
                mappings = os.path.join(folder, "mappings.conf")
                with open(mappings, "w") as f:
                    f.write(MAPPINGS[SERVER])
                script = [orders.PRELUDE, orders.PACKAGE, orders.SERVERS[SERVER], orders.CHECKS, ASK,
                          f"deb=/build/{os.path.basename(orders.PACKAGE_FILE)}",
                          f"server_address={net.client.server_address}",
                          f"server_address6={net.client.server_address6}", f"mappings={MAPPINGS_FILE[SERVER]}"]
                script += [f"echo '$ {step}'\n{step}" for step in STEPS]
                results = os.path.join(folder, "results")
                status, output = net.run_in_copy(tarball, f"{DEBIAN_RELEASE}-{SERVER}-far", "\n".join(script),
                                                 [orders.PACKAGE_FILE, mappings, *files], results=results)
            finally:
                net.close()
            print(f"== {DEBIAN_RELEASE} {SERVER}\n{output}", end="", flush=True)
            self.assertEqual(status, 0, output[-3000:])
            self.assertNotIn(net.server, orders.namespaces())
            replies = {}
            for path in glob.glob(os.path.join(results, "a.*")):
                with open(path, "rb") as f:
                    replies[os.path.basename(path)[2:]] = f.read()
        self.check_forms(replies)
        self.check_mappings(replies)
        print(f"{DEBIAN_RELEASE} {SERVER}: {time.monotonic() - started:.0f} s in all")

    def reply(self, replies, state, name, target):
        key = f"{state}.{name}.{target}"
        self.assertIn(key, replies, f"no reply kept for {key}")
        return replies[key]

    def check_forms(self, replies):
        held = 0
        for family, name, parts, unheld in FORMS:
            head = not callable(parts[0]) and parts[0].startswith(b"HEAD ")
            row = f"form_{name}"
            seen, answered = {}, {}
            for state in ("closed", "opened"):
                for target in TARGETS:
                    reply = self.reply(replies, state, row, target)
                    seen[state, target] = (statuses(reply), page(reply, head))
                    answered[state, target] = bool(reply)
            by_rule = SERVER not in unheld and f"{SERVER}/{DEBIAN_RELEASE}" not in unheld
            print(f"{DEBIAN_RELEASE} {SERVER} {family} {name}: " + " ".join(
                f"{state}/{target} {code}{'+page' if got else ''}" for (state, target), (code, got) in seen.items())
                + ("" if by_rule else " (never reaches the program)"), flush=True)
            with self.subTest(name):
                for target in ("far4", "far6"):
                    self.assertFalse(seen["closed", target][1], f"{name}: the far client got the page ({target})")
                    # A refusal the rule made is an answer, not a connection that came to nothing.
                    self.assertTrue(answered["closed", target] or not by_rule, f"{name}: no answer ({target})")
                    self.assertEqual(seen["opened", target][1], by_rule,
                                     f"{name}: opened, the far client's {target} request "
                                     + ("did not get" if by_rule else "got") + " the page")
                for target in ("local4", "local6"):
                    self.assertEqual(seen["closed", target][1], by_rule,
                                     f"{name}: closed, the local {target} request")
                for target in ("own4", "own6"):
                    self.assertEqual(seen["closed", target][1], by_rule and OWN_ADDRESS_IS_LOCAL,
                                     f"{name}: closed, the request to the machine's own {target} address")
                    self.assertEqual(seen["opened", target][1], by_rule, f"{name}: opened, {target}")
            held += by_rule
        print(f"{DEBIAN_RELEASE} {SERVER}: {held} of {len(FORMS)} forms held by the rule")

    def check_mappings(self, replies):
        for name, url, open_anyway in MAPPED:
            row = f"mapped_{name}"
            with self.subTest(name):
                replied = {(state, target): self.reply(replies, state, row, target)
                           for state in ("closed", "opened") for target in TARGETS}
                seen = {key: page(reply, False) for key, reply in replied.items()}
                print(f"{DEBIAN_RELEASE} {SERVER} mapped {name} {url}: " + " ".join(
                    f"{state}/{target} {'page' if got else 'refused'}" for (state, target), got in seen.items()),
                    flush=True)
                for target in TARGETS:
                    expected = open_anyway or target.startswith("local") or \
                        target.startswith("own") and OWN_ADDRESS_IS_LOCAL
                    self.assertTrue(replied["closed", target], f"{name}: closed, no answer ({target})")
                    self.assertEqual(seen["closed", target], expected, f"{name}: closed, {target}")
                    self.assertTrue(seen["opened", target], f"{name}: opened, {target}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
