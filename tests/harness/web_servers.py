"""Real web servers with childcgi mounted as a CGI program, set up as Debian's packages set them up:
Apache (event MPM and mod_cgid), lighttpd with mod_cgi, nginx in front of fcgiwrap; and Apache with
prefork and mod_cgi beside them. Each runs from a configuration in a folder of its own, listens on
127.0.0.1 only (and, for a site made with outside=True, on the host's end of an outside_network) and
is stopped with everything it spawned. Each answers childcgi to this machine alone, with the rule the
README gives for that server. The servers under test, and what each does, are server_table.py's."""
import fcntl
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from free_subnets import DOCUMENTATION_RANGES, free_subnets
from source_tree import SOURCE


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"server exited with status {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port} after {seconds} s")


def request(port, method, target, body=None, headers=None, timeout=30):
    """One request to 127.0.0.1:PORT: (status, Content-Type, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type", ""), response.read()
    finally:
        connection.close()


# How each server keeps childcgi to this machine, as childcgi(8) shows it, for a program
# in /usr/lib/cgi-bin (Apache's, by /lib/cgi-bin too; lighttpd's, by any URL that names it).
APACHE_LOCAL_ONLY = """\
<DirectoryMatch "^/(usr/)?lib/cgi-bin/">
    <Files "childcgi">
        Require local
    </Files>
</DirectoryMatch>
"""
LIGHTTPD_LOCAL_ONLY = """\
$HTTP["remote-ip"] != "127.0.0.0/8" {
    $HTTP["remote-ip"] != "::1" {
        $HTTP["url"] =~ "(?i)/childcgi(/|$)" {
            url.access-deny = ("")
        }
    }
}
"""
NGINX_LOCAL_ONLY = """\
location ~ ^/cgi-bin/childcgi(/|$) {
    allow 127.0.0.0/8;
    allow ::1;
    deny all;
    include fastcgi_params;
    fastcgi_param SCRIPT_FILENAME /usr/lib$fastcgi_script_name;
    fastcgi_pass unix:/run/fcgiwrap.socket;
}
"""

# The package's conffiles that carry the rules to the servers it sets up. Apache's set-up takes its rule
# from the package's own file, turned to the site's cgi-bin.
APACHE_CONFFILE = "debian/childcgi.conf"
LIGHTTPD_CONFFILE = "debian/lighttpd/20-childcgi.conf"


def for_folder(rule, folder):
    """RULE for a program in FOLDER in place of /usr/lib/cgi-bin (and of Apache's pattern for it)."""
    return rule.replace('"^/(usr/)?lib/cgi-bin/"', f'"^{re.escape(folder)}/"').replace("/usr/lib/cgi-bin", folder)


def for_site(rule, s):
    """RULE for the site's cgi-bin in place of /usr/lib/cgi-bin."""
    return for_folder(rule.replace("/usr/lib$fastcgi_script_name", s.root + "$fastcgi_script_name"), s.path("cgi-bin"))


class outside_network:
    """A client on another network than the machine's own: a network namespace of its own, joined to this
    one by a veth pair on a /30 of a documentation range that no route of the machine reaches. Servers
    listen on server_address as well as on 127.0.0.1; a request from the namespace comes from
    client_address. The pair has IPv6 addresses too, server_address6 and client_address6, on a /64 of
    2001:db8::/32 that its /30 picks, so a far client can be tried over both. Two pairs on one /30 would take each other's replies, so each holds a lock on its /30
    for as long as it lives (the autopkgtest takes the same locks); the names carry the pid. The server's
    end is in this network namespace, or in SERVER_NAMESPACE (a name of `ip netns`). Needs root; close()
    removes it all."""

    def __init__(self, server_namespace=None):
        self.lock = self.namespace = None
        for index, subnet in free_subnets():
            lock = open(f"/run/lock/childcgi-{subnet.network_address}.lock", "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                lock.close()
                continue
            self.lock = lock
            break
        if not self.lock:
            raise RuntimeError("no /30 of " + ", ".join(DOCUMENTATION_RANGES) + " is free")
        self.server_address, self.client_address = str(subnet[1]), str(subnet[2])
        self.server_address6, self.client_address6 = f"2001:db8:c:{index:x}::1", f"2001:db8:c:{index:x}::2"
        name = f"cc{os.getpid()}n{index}"
        self.host_end, self.namespace = name + "h", "childcgi-" + name
        self.server_ip = ["ip", "-n", server_namespace] if server_namespace else ["ip"]
        try:
            for command in (["ip", "netns", "add", self.namespace],
                            self.server_ip + ["link", "add", self.host_end, "type", "veth", "peer", "name", name + "c",
                                              "netns", self.namespace],
                            self.server_ip + ["addr", "add", self.server_address + "/30", "dev", self.host_end],
                            # nodad: the address is usable at once, not after duplicate detection.
                            self.server_ip + ["addr", "add", self.server_address6 + "/64", "dev", self.host_end,
                                              "nodad"],
                            self.server_ip + ["link", "set", self.host_end, "up"],
                            ["ip", "-n", self.namespace, "addr", "add", self.client_address + "/30", "dev",
                             name + "c"],
                            ["ip", "-n", self.namespace, "addr", "add", self.client_address6 + "/64", "dev",
                             name + "c", "nodad"],
                            ["ip", "-n", self.namespace, "link", "set", name + "c", "up"],
                            ["ip", "-n", self.namespace, "link", "set", "lo", "up"]):
                subprocess.run(command, check=True, capture_output=True)
        except subprocess.CalledProcessError as error:
            self.close()
            raise RuntimeError(f"{' '.join(error.cmd)}: {error.stderr.decode().strip()}") from None

    def get(self, port, target):
        """GET TARGET from the server's outside address, sent from the namespace: (status, body)."""
        # As sent: curl would resolve a dot segment itself.
        result = subprocess.run(["ip", "netns", "exec", self.namespace, "curl", "-sS", "--path-as-is",
                                 "--max-time", "20", "-w", "\n%{http_code}",
                                 f"http://{self.server_address}:{port}{target}"], check=True, capture_output=True)
        body, status = result.stdout.rsplit(b"\n", 1)
        return int(status), body

    def close(self):
        # Deleting the namespace deletes the veth end in it, and with it the pair.
        if self.namespace:
            subprocess.run(["ip", "netns", "delete", self.namespace], capture_output=True)
            subprocess.run(self.server_ip + ["link", "delete", self.host_end], capture_output=True)
            self.namespace = None
        if self.lock:
            self.lock.close()
            self.lock = None


class site:
    """A server root: htdocs/, cgi-bin/ with the programs to mount, and the server's own files; with
    OUTSIDE, an outside_network its servers listen on too."""

    def __init__(self, programs, port=None, outside=False):
        self.root = tempfile.mkdtemp(prefix="childcgi-site-")
        self.port = port or free_port()
        self.processes = []
        self.outside = None
        if outside:
            try:
                self.outside = outside_network()
            except Exception:
                shutil.rmtree(self.root)
                raise
        os.makedirs(os.path.join(self.root, "htdocs"))
        os.makedirs(os.path.join(self.root, "cgi-bin"))
        for name, path in programs.items():
            shutil.copy(path, os.path.join(self.root, "cgi-bin", name))
        # A server that drops root privileges must still reach its programs.
        for folder, _, _ in os.walk(self.root):
            os.chmod(folder, 0o755)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def server_folders(self, *names):
        """Makes the folders NAMES in the site, owned by the user the servers run as."""
        for name in names:
            os.makedirs(self.path(name))
            if SERVER_USER:
                shutil.chown(self.path(name), SERVER_USER, SERVER_USER)

    def start(self, command, env=None, user=None):
        """Starts COMMAND in a process group of its own, as USER when given (and we are root)."""
        with open(self.path(os.path.basename(command[0]) + ".out"), "w") as log:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True, env=env, user=user, group=user,
                                       extra_groups=[] if user else None)
        self.processes.append(process)
        return process

    def stop(self):
        """Ends each server and everything it spawned: its whole process group."""
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(timeout=10)
            except ProcessLookupError:
                pass
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            # Children that outlived their leader are still in the group.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.processes = []
        if self.outside:
            self.outside.close()
            self.outside = None
        shutil.rmtree(self.root, ignore_errors=True)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def addresses(self):
        """The addresses its servers listen on: 127.0.0.1, and the outside network's host end."""
        return ["127.0.0.1"] + ([self.outside.server_address] if self.outside else [])


# The servers drop root to the user Debian runs them as; run by another user, they stay that user.
SERVER_USER = "www-data" if os.geteuid() == 0 else None


def copy_config(s, folder, edits):
    """A copy of FOLDER (a server's configuration as Debian's package installs it) in the site, with
    EDITS ({file: [(old, new), ...]}) made to it; each OLD must be there."""
    copy = s.path(os.path.basename(folder))
    shutil.copytree(folder, copy, symlinks=True)
    for name, changes in edits.items():
        path = os.path.join(copy, name)
        with open(path) as f:
            text = f.read()
        for old, new in changes:
            if old not in text:
                raise RuntimeError(f"{path} no longer holds {old!r}")
            text = text.replace(old, new)
        with open(path, "w") as f:
            f.write(text)
    return copy


def apache(s, cgi_folder=None):
    """Apache as Debian sets it up, after `a2enmod cgi`: its own /etc/apache2, the event MPM, and so
    mod_cgid, with /cgi-bin/ mounted by Debian's serve-cgi-bin.conf. Only the addresses it listens on, its
    run and log folders and the folder mounted (CGI_FOLDER, by default the site's cgi-bin) differ. The
    installed package's /usr/lib/cgi-bin comes with its own childcgi.conf, enabled; the site's cgi-bin
    gets the package's conffile, for that folder, enabled as the package enables it."""
    cgi_folder = cgi_folder or s.path("cgi-bin")
    listen = "".join(f"Listen {address}:{s.port}\n" for address in s.addresses())
    edits = {"ports.conf": [("Listen 80\n", listen)]}
    if cgi_folder != "/usr/lib/cgi-bin":
        edits["conf-available/serve-cgi-bin.conf"] = [("/usr/lib/cgi-bin", cgi_folder)]
    conf = copy_config(s, "/etc/apache2", edits)
    # a2enmod keeps records of what the admin enabled; the copy's go in the site, not the machine's.
    env = dict(os.environ, APACHE_CONFDIR=conf, APACHE_STATE_DIRECTORY=s.path("state"))
    subprocess.run(["a2enmod", "-q", "cgi"], env=env, check=True, stdout=subprocess.DEVNULL)
    if cgi_folder != "/usr/lib/cgi-bin":
        with open(os.path.join(SOURCE, APACHE_CONFFILE)) as f:
            rule = for_folder(f.read(), cgi_folder)
        with open(os.path.join(conf, "conf-available", "childcgi.conf"), "w") as f:
            f.write(rule)
        subprocess.run(["a2enconf", "-q", "childcgi"], env=env, check=True, stdout=subprocess.DEVNULL)
    # Made as apache2ctl makes them before it starts the server: mod_cgid's socket goes in run/socks.
    # The log stays root's, as Debian's does: Apache opens it before it drops root.
    s.server_folders("run/socks", "lock")
    os.makedirs(s.path("log"))
    env.update(APACHE_RUN_USER=SERVER_USER or "nobody", APACHE_RUN_GROUP=SERVER_USER or "nogroup",
               APACHE_PID_FILE=s.path("run", "apache2.pid"), APACHE_RUN_DIR=s.path("run"),
               APACHE_LOCK_DIR=s.path("lock"), APACHE_LOG_DIR=s.path("log"), LANG="C")
    wait_for_port(s.port, s.start(["/usr/sbin/apache2", "-d", conf, "-DFOREGROUND"], env))


def apache_prefork(s):
    """Apache with the prefork MPM and mod_cgi, which hands the program a pipe for the body and another
    for the page."""
    modules = "/usr/lib/apache2/modules"
    listen = "".join(f"Listen {address}:{s.port}\n" for address in s.addresses())
    run_as = f"User {SERVER_USER}\nGroup {SERVER_USER}\n" if SERVER_USER else ""
    conf = s.write("httpd.conf", f"""\
ServerRoot "{s.root}"
DefaultRuntimeDir "{s.root}"
PidFile "{s.root}/httpd.pid"
ErrorLog "{s.root}/error.log"
{listen}ServerName localhost
ServerAdmin webmaster@localhost
{run_as}LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule authz_host_module {modules}/mod_authz_host.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule cgi_module {modules}/mod_cgi.so
DocumentRoot "{s.root}/htdocs"

# Mounting childcgi:
ScriptAlias /cgi-bin/ "{s.root}/cgi-bin/"
<Directory "{s.root}/cgi-bin">
    Require all granted
</Directory>
{for_site(APACHE_LOCAL_ONLY, s)}""")
    wait_for_port(s.port, s.start(["/usr/sbin/apache2", "-f", conf, "-DFOREGROUND"]))


def lighttpd(s):
    """lighttpd as Debian sets it up, after `lighty-enable-mod cgi`: its own lighttpd.conf and 10-cgi.conf,
    with /cgi-bin/ mounted from the site. Only the address, the site's folders and, when not root, the
    user differ; IPv6's listener on every address is left out."""
    conf_folder = s.path("lighttpd")
    edits = {
        "lighttpd.conf": [
            ('"/var/www/html"', f'"{s.path("htdocs")}"'),
            ('"/var/cache/lighttpd/uploads"', f'"{s.path("uploads")}"'),
            ('"/var/log/lighttpd/error.log"', f'"{s.path("log", "error.log")}"'),
            ('"/run/lighttpd.pid"', f'"{s.path("lighttpd.pid")}"'),
            ("server.port                 = 80\n", f'server.port = {s.port}\nserver.bind = "127.0.0.1"\n' +
             "".join(f'$SERVER["socket"] == "{address}:{s.port}" {{}}\n' for address in s.addresses()[1:])),
            ('include_shell "/usr/share/lighttpd/use-ipv6.pl " + server.port\n', ""),
            ('"/etc/lighttpd/conf-enabled/*.conf"', f'"{conf_folder}/conf-enabled/*.conf"'),
        ],
        "conf-available/10-cgi.conf": [('"/usr/lib/cgi-bin/"', f'"{s.path("cgi-bin")}/"')],
    }
    if not SERVER_USER:
        edits["lighttpd.conf"] += [('server.username             = "www-data"\n', ""),
                                   ('server.groupname            = "www-data"\n', "")]
    copy_config(s, "/etc/lighttpd", edits)
    with open(os.path.join(conf_folder, "conf-available", "20-childcgi.conf"), "w") as f:
        f.write(for_site(LIGHTTPD_LOCAL_ONLY, s))
    # A machine with the package installed, or cgi enabled, has these links already, and the copy with it.
    for name in ("10-cgi.conf", "20-childcgi.conf"):
        link = os.path.join(conf_folder, "conf-enabled", name)
        if not os.path.lexists(link):
            os.symlink("../conf-available/" + name, link)
    # Made as the package makes them: lighttpd opens its error log after it has dropped root.
    s.server_folders("uploads", "log")
    wait_for_port(s.port, s.start(["/usr/sbin/lighttpd", "-D", "-f", os.path.join(conf_folder, "lighttpd.conf")]))


def nginx_fcgiwrap(s):
    """nginx in front of fcgiwrap, each run as Debian's packages run them: one fcgiwrap process, as
    www-data, with -f, on a socket that nginx's www-data workers can reach."""
    s.server_folders("fcgiwrap")
    socket_path = s.path("fcgiwrap", "fcgiwrap.socket")
    s.start(["/usr/sbin/fcgiwrap", "-f", "-s", "unix:" + socket_path], user=SERVER_USER)
    temp = s.path("temp")
    run_as = f"user {SERVER_USER};\n" if SERVER_USER else ""
    listen = "".join(f"        listen {address}:{s.port};\n" for address in s.addresses())
    local_only = for_site(NGINX_LOCAL_ONLY, s).replace("include fastcgi_params", "include /etc/nginx/fastcgi_params") \
        .replace("unix:/run/fcgiwrap.socket", "unix:" + socket_path).replace("\n", "\n        ")
    conf = s.write("nginx.conf", f"""\
daemon off;
{run_as}pid {s.root}/nginx.pid;
error_log {s.root}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {temp}/body;
    fastcgi_temp_path {temp}/fastcgi;
    proxy_temp_path {temp}/proxy;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    client_max_body_size 16m;
    server {{
{listen}        server_name localhost;
        root {s.root}/htdocs;

        # Mounting childcgi:
        location /cgi-bin/ {{
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME {s.root}$fastcgi_script_name;
            fastcgi_pass unix:{socket_path};
        }}
        {local_only}
    }}
}}
""")
    os.makedirs(temp)
    deadline = time.monotonic() + 10
    while not os.path.exists(socket_path) and time.monotonic() < deadline:
        time.sleep(0.02)
    wait_for_port(s.port, s.start(["/usr/sbin/nginx", "-p", s.root, "-e", s.path("error.log"), "-c", conf]))
