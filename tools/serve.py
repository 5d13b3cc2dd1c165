#!/usr/bin/env python3
"""./run serve: PROGRAM behind lighttpd, set up as Debian sets it up, on 127.0.0.1:PORT until Ctrl-C. The
server is the tests' own (tests/harness/web_servers.py), so ./run gives it PYTHONPATH=tests/harness.

    PYTHONPATH=tests/harness python3 tools/serve.py PROGRAM [PORT]
"""
import signal
import sys
import time

import web_servers


def serve(program, port):
    def stop(signum, frame):
        raise KeyboardInterrupt
    # Set, not inherited: a shell that starts us in the background leaves SIGINT ignored.
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    s = web_servers.site({"childcgi": program}, port)
    try:
        web_servers.lighttpd(s)
        print(f"childcgi is served at {s.url('/cgi-bin/childcgi?name=value')} (Ctrl-C stops it)", flush=True)
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        s.stop()
        print("stopped", flush=True)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    serve(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 8080)
