#!/usr/bin/env python3
"""Starts the program as a careless or hostile parent would, and says what became of the page.

    python3 maintainer/hostile_parent.py PROGRAM

Each row hands the program one state that no Debian server hands it, but a process manager or a shell
can: standard output a non-blocking pipe or socket with a slow reader, standard input a non-blocking
pipe or TCP socket with a body fed slowly, and a file-size limit on a file. Each row runs the program
under strace, so that the calls refused with EAGAIN (or EFBIG) are counted.
"""
import fcntl
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

PROGRAM = os.path.abspath(sys.argv[1])
# An ISINDEX query of 20,000 words: the server hands each word over as an argument.
WORDS = [f"word{i:05d}" for i in range(20000)]
BODY = 1024 * 1024


def traced(trace, arguments):
    return ["strace", "-qq", "-f", "-e", "trace=read,write", "-e", "signal=none", "-o", trace, "--", PROGRAM] + arguments


def refused(trace, errno_name):
    with open(trace) as lines:
        return sum(1 for line in lines if errno_name in line)


def nonblocking(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


def status_of(code):
    return f"status {code}" if code >= 0 else f"killed by {signal.Signals(-code).name}"


def slow_reader(kind):
    """Standard output a non-blocking pipe or socket that its reader drains 4 KiB at a time, slowly, after
    a late start: however fast the machine, the first writes fill it."""
    if kind == "pipe":
        reader, writer = os.pipe()
    else:
        reader, writer = (s.detach() for s in socket.socketpair())
    nonblocking(writer)
    with tempfile.NamedTemporaryFile() as trace:
        child = subprocess.Popen(traced(trace.name, ["p"] + WORDS), stdin=subprocess.DEVNULL, stdout=writer,
                                 stderr=subprocess.PIPE, env={})
        os.close(writer)
        time.sleep(0.1)
        got = 0
        while chunk := os.read(reader, 4096):
            got += len(chunk)
            time.sleep(0.0005)
        os.close(reader)
        errors = child.stderr.read()
        child.wait()
        whole = len(subprocess.run([PROGRAM, "p"] + WORDS, stdout=subprocess.PIPE, env={}).stdout)
        return f"{got:,} of {whole:,} bytes arrived; EAGAIN {refused(trace.name, 'EAGAIN')} times; {status_of(child.returncode)}" \
               f"{'; stderr: ' + errors.decode(errors='replace') if errors else ''}"


def slow_body_pipe():
    """Standard input a non-blocking pipe; the body goes in 16 KiB at a time while the program runs."""
    reader, writer = os.pipe()
    nonblocking(reader)
    with tempfile.NamedTemporaryFile() as trace:
        child = subprocess.Popen(traced(trace.name, ["p"]), stdin=reader, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env={"CONTENT_LENGTH": str(BODY)})
        os.close(reader)
        nonblocking(writer)
        fed = 0
        while fed < BODY and child.poll() is None:
            try:
                fed += os.write(writer, b"b" * min(16384, BODY - fed))
            except BlockingIOError:
                pass
            except BrokenPipeError:
                break
            time.sleep(0.002)
        page = child.stdout.read()
        child.wait()
        os.close(writer)
        left = BODY - fed
        return f"body fed before the program ended: {fed:,} of {BODY:,} bytes; EAGAIN {refused(trace.name, 'EAGAIN')}" \
               f" times; page {len(page):,} bytes; {status_of(child.returncode)}; {left:,} bytes never taken"


def slow_body_tcp():
    """Standard input a non-blocking TCP socket, as a server that hands over its connection would."""
    listener = socket.create_server(("127.0.0.1", 0))
    client = socket.create_connection(listener.getsockname())
    connection, _ = listener.accept()
    listener.close()
    connection.setblocking(False)
    with tempfile.NamedTemporaryFile() as trace:
        child = subprocess.Popen(traced(trace.name, ["p"]), stdin=connection.fileno(), stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env={"CONTENT_LENGTH": str(BODY)})
        connection.close()
        sent, failure = 0, "none"
        try:
            while sent < BODY:
                sent += client.send(b"b" * min(16384, BODY - sent))
                time.sleep(0.002)
        except OSError as e:
            failure = e.strerror
        page = child.stdout.read()
        child.wait()
        client.close()
        return f"client sent {sent:,} of {BODY:,} bytes (send failed: {failure}); EAGAIN " \
               f"{refused(trace.name, 'EAGAIN')} times; page {len(page):,} bytes; {status_of(child.returncode)}"


def file_size_limit():
    """Standard output a file, under a file-size limit of 1 KiB, as `ulimit -f 1` in a shell sets it."""
    with tempfile.NamedTemporaryFile() as out, tempfile.NamedTemporaryFile() as trace:
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
        child = subprocess.run(traced(trace.name, ["p"] + WORDS[:100]), stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.PIPE, env={}, preexec_fn=limit)
        size = os.path.getsize(out.name)
        return f"{size:,} bytes in the file; EFBIG {refused(trace.name, 'EFBIG')} times; " \
               f"{status_of(child.returncode)}; stderr {len(child.stderr)} bytes"


ROWS = [
    ("standard output a non-blocking pipe, slow reader, 20,000 arguments", lambda: slow_reader("pipe")),
    ("the same on a non-blocking socket", lambda: slow_reader("socket")),
    ("standard input a non-blocking pipe, 1 MiB body fed slowly", slow_body_pipe),
    ("standard input a non-blocking TCP socket, the same body", slow_body_tcp),
    ("RLIMIT_FSIZE of 1 KiB, standard output a file", file_size_limit),
]

if __name__ == "__main__":
    print("| state the parent hands it | what happens |\n|---|---|")
    for what, row in ROWS:
        print(f"| {what} | {row()} |", flush=True)
