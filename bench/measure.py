#!/usr/bin/env python3
"""Per-request cost of childcgi and of the alternatives a user would pick, each serving the same page
for the same variables and arguments. Prints Markdown tables. Run through bench/run, which builds and
installs what this needs."""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import web_servers  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PROGRAMS = {
    "childcgi": os.path.join(ROOT, "build/native/childcgi"),
    "C stdio, static": os.path.join(ROOT, "build/bench/floor_static"),
    "C stdio, dynamic": os.path.join(ROOT, "build/bench/floor_dynamic"),
    "bash CGI": os.path.join(ROOT, "bench/page.sh"),
    "Perl CGI": os.path.join(ROOT, "bench/page.pl"),
}
FLOOR = "C stdio, static"
ENVIRONMENT = {
    "REQUEST_METHOD": "GET", "QUERY_STRING": "name=value&lang=en", "SERVER_SOFTWARE": "lighttpd/1.4.69",
    "SERVER_NAME": "127.0.0.1", "GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PORT": "8080", "REMOTE_ADDR": "127.0.0.1",
    "SCRIPT_NAME": "/cgi-bin/childcgi", "HTTP_ACCEPT": "text/html,*/*;q=0.8", "HTTP_ACCEPT_LANGUAGE": "en-GB,en",
    "DOCUMENT_ROOT": "/srv/www",
}
ARGUMENTS = ["alpha", "beta"]


def run(command, **kw):
    return subprocess.run(command, env=ENVIRONMENT, stdin=subprocess.DEVNULL, capture_output=True, check=True, **kw)


def check_same_pages():
    pages = {}
    for name, path in PROGRAMS.items():
        pages[name] = run([path, *ARGUMENTS]).stdout.replace(path.encode(), b"PROGRAM")
    if len(set(pages.values())) != 1:
        sys.exit("the alternatives do not write the same page: " + ", ".join(pages))


def instructions(path, arguments):
    """Instructions executed, as callgrind counts them, summed over any processes the program forks."""
    result = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", path, *arguments])
    counts = re.findall(rb"Collected : (\d+)", result.stderr)
    return sum(int(c) for c in counts)


def wall_time(path, arguments):
    """Mean and standard deviation of one spawn, its output read through a pipe, in microseconds."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        command = " ".join([path, *arguments])
        subprocess.run(["hyperfine", "-N", "--output=pipe", "--warmup", "20", "--min-runs", "300",
                        "--export-json", export.name, command], env=ENVIRONMENT, capture_output=True, check=True)
        result = json.load(open(export.name))["results"][0]
    return result["mean"] * 1e6, result["stddev"] * 1e6


def peak_rss(arguments, rounds=41):
    """Each program's largest resident set in one run, in KiB: the median over ROUNDS rounds, which take the
    programs in turn so that they meet the same page cache (much of a static program's RSS is its file's
    pages, mapped around each fault)."""
    helper = os.path.join(ROOT, "build/bench/peak_rss")
    peaks = {name: [] for name in PROGRAMS}
    for _ in range(rounds):
        for name, path in PROGRAMS.items():
            peaks[name].append(int(run([helper, path, *arguments]).stdout))
    return {name: statistics.median(p) for name, p in peaks.items()}


def platform_writes(path, arguments):
    """The write calls to standard output, a pipe, and the bytes they carried."""
    with tempfile.NamedTemporaryFile() as log:
        subprocess.run(["strace", "-qq", "-e", "trace=write", "-o", log.name, path, *arguments],
                       env=ENVIRONMENT, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True)
        sizes = [int(m) for m in re.findall(rb"^write\(1, .*\)\s+= (\d+)", open(log.name, "rb").read(), re.M)]
    return len(sizes), sum(sizes)


def writes_by_the_rules(page):
    """Hand-overs of 4096 characters, each written in pieces that close at 1024 bytes or more."""
    text = page.replace(b"\r\n", b"\n")
    writes = 0
    for at in range(0, len(text), 4096):
        n = 0
        for c in text[at:at + 4096]:
            n += 2 if c == 10 else 1
            if n >= 1024:
                writes, n = writes + 1, 0
        writes += n > 0
    return writes


def requests_per_second(seconds=10, connections=64):
    """Through lighttpd with wrk, each program mounted as a CGI program of its own."""
    names = {name: f"p{i}" + os.path.splitext(path)[1] for i, (name, path) in enumerate(PROGRAMS.items())}
    site = web_servers.site({names[n]: p for n, p in PROGRAMS.items()})
    rates = {}
    try:
        web_servers.lighttpd(site)
        for name in PROGRAMS:
            out = subprocess.run(["wrk", "-t4", f"-c{connections}", f"-d{seconds}s",
                                  site.url(f"/cgi-bin/{names[name]}?name=value&lang=en")],
                                 capture_output=True, text=True, check=True).stdout
            if "Non-2xx" in out or "Socket errors" in out:
                sys.exit(f"{name}: wrk saw errors:\n{out}")
            rates[name] = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    finally:
        site.stop()
    return rates


def main():
    check_same_pages()
    rates = requests_per_second()
    peaks = peak_rss(ARGUMENTS)
    rows = []
    for name, path in PROGRAMS.items():
        mean, deviation = wall_time(path, ARGUMENTS)
        rows.append((name, instructions(path, ARGUMENTS), mean, deviation, peaks[name], rates[name]))
    floor = next(r for r in rows if r[0] == FLOOR)
    print("| program | instructions | × floor | wall time per spawn (µs) | peak RSS (KiB) | requests/s via lighttpd |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, count, mean, deviation, rss, rate in rows:
        print(f"| {name} | {count:,} | {count / floor[1]:.2f} | {mean:,.0f} ± {deviation:,.0f} | {rss:,.0f} | "
              f"{rate:,.0f} |")
    print()
    print("| arguments | childcgi instructions | floor instructions | × floor | page bytes | childcgi writes "
          "| writes by the rules | floor writes | childcgi µs | floor µs |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for count in (1, 100, 10000):
        arguments = [f"argument{i}" for i in range(1, count)]
        ours = instructions(PROGRAMS["childcgi"], arguments)
        theirs = instructions(PROGRAMS[FLOOR], arguments)
        page = run([PROGRAMS["childcgi"], *arguments]).stdout
        writes, written = platform_writes(PROGRAMS["childcgi"], arguments)
        floor_writes, floor_written = platform_writes(PROGRAMS[FLOOR], arguments)
        if written != len(page) or floor_written != len(run([PROGRAMS[FLOOR], *arguments]).stdout):
            sys.exit("the traced writes do not add up to the page")
        our_time, _ = wall_time(PROGRAMS["childcgi"], arguments)
        their_time, _ = wall_time(PROGRAMS[FLOOR], arguments)
        print(f"| {count:,} | {ours:,} | {theirs:,} | {ours / theirs:.2f} | {len(page):,} | {writes} | "
              f"{writes_by_the_rules(page)} | {floor_writes} | {our_time:,.0f} | {their_time:,.0f} |")


if __name__ == "__main__":
    main()
