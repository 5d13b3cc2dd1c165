#!/usr/bin/env python3
"""Real web servers with childcgi mounted as a CGI program: Apache httpd with mod_cgi, lighttpd with
mod_cgi, and nginx in front of fcgiwrap. Each runs from a configuration written into a folder of its
own, listens on 127.0.0.1 only and is stopped by its pid.

    python3 tools/web_servers.py serve PROGRAM [PORT]   serve PROGRAM through lighttpd until Ctrl-C
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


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


class site:
    """A server root: htdocs/, cgi-bin/ with the programs to mount, and the server's own files."""

    def __init__(self, programs, port=None):
        self.root = tempfile.mkdtemp(prefix="childcgi-site-")
        self.port = port or free_port()
        self.processes = []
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

    def start(self, command):
        with open(self.path(os.path.basename(command[0]) + ".out"), "w") as log:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []
        shutil.rmtree(self.root, ignore_errors=True)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"


# mod_cgi, not mod_cgid: mod_cgid hands a program its body and takes its page over one socket, and a
# program that leaves the body unread then loses its page to the reset that closing the socket sends.
def apache(s):
    modules = "/usr/lib/apache2/modules"
    run_as = "User www-data\nGroup www-data\n" if os.geteuid() == 0 else ""
    conf = s.write("httpd.conf", f"""\
ServerRoot "{s.root}"
DefaultRuntimeDir "{s.root}"
PidFile "{s.root}/httpd.pid"
ErrorLog "{s.root}/error.log"
Listen 127.0.0.1:{s.port}
ServerName localhost
ServerAdmin webmaster@localhost
{run_as}LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule cgi_module {modules}/mod_cgi.so
DocumentRoot "{s.root}/htdocs"

# Mounting childcgi:
ScriptAlias /cgi-bin/ "{s.root}/cgi-bin/"
<Directory "{s.root}/cgi-bin">
    Require all granted
</Directory>
""")
    wait_for_port(s.port, s.start(["/usr/sbin/apache2", "-f", conf, "-DFOREGROUND"]))


def lighttpd(s):
    conf = s.write("lighttpd.conf", f"""\
server.document-root = "{s.root}/htdocs"
server.bind = "127.0.0.1"
server.port = {s.port}
server.errorlog = "{s.root}/error.log"
server.modules = ("mod_alias", "mod_cgi")

# Mounting childcgi:
alias.url = ("/cgi-bin/" => "{s.root}/cgi-bin/")
$HTTP["url"] =~ "^/cgi-bin/" {{
    cgi.assign = ("" => "")
}}
""")
    wait_for_port(s.port, s.start(["/usr/sbin/lighttpd", "-D", "-f", conf]))


def nginx_fcgiwrap(s):
    socket_path = s.path("fcgiwrap.sock")
    s.start(["/usr/sbin/fcgiwrap", "-c", "8", "-s", "unix:" + socket_path])
    temp = s.path("temp")
    conf = s.write("nginx.conf", f"""\
daemon off;
master_process off;
pid {s.root}/nginx.pid;
error_log {s.root}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {temp}/body;
    fastcgi_temp_path {temp}/fastcgi;
    proxy_temp_path {temp}/proxy;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    client_max_body_size 8m;
    server {{
        listen 127.0.0.1:{s.port};
        server_name localhost;
        root {s.root}/htdocs;

        # Mounting childcgi:
        location /cgi-bin/ {{
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME {s.root}$fastcgi_script_name;
            fastcgi_pass unix:{socket_path};
        }}
    }}
}}
""")
    os.makedirs(temp)
    deadline = time.monotonic() + 10
    while not os.path.exists(socket_path) and time.monotonic() < deadline:
        time.sleep(0.02)
    wait_for_port(s.port, s.start(["/usr/sbin/nginx", "-p", s.root, "-e", s.path("error.log"), "-c", conf]))


SERVERS = {"apache": apache, "lighttpd": lighttpd, "nginx": nginx_fcgiwrap}


def serve(program, port):
    def stop(signum, frame):
        raise KeyboardInterrupt
    # Set, not inherited: a shell that starts us in the background leaves SIGINT ignored.
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    s = site({"childcgi": program}, port)
    try:
        lighttpd(s)
        print(f"childcgi is served at {s.url('/cgi-bin/childcgi?name=value')} (Ctrl-C stops it)", flush=True)
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        s.stop()
        print("stopped", flush=True)


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "serve":
        sys.exit(__doc__)
    serve(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 8080)
