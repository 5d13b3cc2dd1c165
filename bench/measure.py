#!/usr/bin/env python3
"""Per-request cost of childcgi and of the alternatives a user would pick, each serving the same page
for the same variables and arguments, against a floor: a program with no C library that builds the
page and makes one write. Prints Markdown tables. Run through bench/run, which builds and installs
what this needs."""
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

import web_servers
from source_tree import SOURCE

BUILT = os.path.join(SOURCE, "build/bench")
FLOOR = "no-libc floor"
OURS = "childcgi"
TODAY = "childcgi on static glibc"
PROGRAMS = {
    FLOOR: os.path.join(BUILT, "page_nolibc"),
    OURS: os.path.join(SOURCE, "build/native/childcgi"),
    TODAY: os.path.join(BUILT, "glibc/childcgi"),
    "C stdio, static": os.path.join(BUILT, "page_stdio_static"),
    "C stdio, dynamic": os.path.join(BUILT, "page_stdio_dynamic"),
    "bash CGI": os.path.join(SOURCE, "bench/page.sh"),
    "Perl CGI": os.path.join(SOURCE, "bench/page.pl"),
}
# Spawned a tenth as often: one of their spawns costs twenty to fifty of the floor's.
SLOW = ("bash CGI", "Perl CGI")
SPAWNS, SLOW_SPAWNS, BLOCKS = 2000, 200, 20
# Through lighttpd: one connection leaves the server idle between requests; sixty-four keep it busy.
CONNECTIONS, HTTP_ROUNDS, HTTP_SECONDS = (1, 64), 5, 2
# A GET as lighttpd starts it, sixteen variables; no CONTENT_LENGTH, so nothing reads a body.
ENVIRONMENT = {
    "REQUEST_METHOD": "GET", "QUERY_STRING": "name=value&lang=en",
    "REQUEST_URI": "/cgi-bin/childcgi?name=value&lang=en",
    "SCRIPT_NAME": "/cgi-bin/childcgi", "SERVER_SOFTWARE": "lighttpd/1.4.69", "SERVER_NAME": "127.0.0.1",
    "SERVER_PORT": "8080", "SERVER_PROTOCOL": "HTTP/1.1", "GATEWAY_INTERFACE": "CGI/1.1",
    "REMOTE_ADDR": "127.0.0.1", "REMOTE_PORT": "51234", "DOCUMENT_ROOT": "/srv/www", "HTTP_HOST": "127.0.0.1:8080",
    "HTTP_ACCEPT": "text/html,*/*;q=0.8", "HTTP_ACCEPT_LANGUAGE": "en-GB,en", "HTTP_USER_AGENT": "Mozilla/5.0 (X11)",
}
ARGUMENTS = ["alpha", "beta"]


def run(command, **kw):
    return subprocess.run(command, env=ENVIRONMENT, stdin=subprocess.DEVNULL, capture_output=True, check=True, **kw)


def check_same_pages():
    pages = {name: run([path, *ARGUMENTS]).stdout.replace(path.encode(), b"PROGRAM") for name, path in PROGRAMS.items()}
    if len(set(pages.values())) != 1:
        sys.exit("the alternatives do not write the same page: " + ", ".join(pages))


def quartiles(values):
    q1, _, q3 = statistics.quantiles(values, n=4)
    return q1, q3


def spawn_times(mode, names, rounds):
    """Each program's spawn-to-reap times in µs, from rounds that take the programs in a shuffled order."""
    out = run([os.path.join(BUILT, "spawn_time"), mode, str(rounds), *(PROGRAMS[n] for n in names), "--", *ARGUMENTS],
              text=True).stdout
    columns = zip(*(map(int, line.split()) for line in out.splitlines()))
    return {name: [ns / 1000 for ns in column] for name, column in zip(names, columns)}


def ratio_of_medians(times, name, base):
    """The ratio of NAME's median to BASE's, and its quartiles across blocks of consecutive rounds."""
    size = len(times[name]) // BLOCKS
    blocks = [statistics.median(times[name][i:i + size]) / statistics.median(times[base][i:i + size])
              for i in range(0, size * BLOCKS, size)]
    return statistics.median(times[name]) / statistics.median(times[base]), quartiles(blocks)


def spawn_costs():
    """Per mode, the times of the run each program was in: the fast ones' run, or the slow ones' with the floor."""
    fast = [n for n in PROGRAMS if n not in SLOW]
    costs = {}
    for mode in ("pipe", "null"):
        run_of_fast, run_of_slow = spawn_times(mode, fast, SPAWNS), spawn_times(mode, [FLOOR, *SLOW], SLOW_SPAWNS)
        costs[mode] = {name: run_of_slow if name in SLOW else run_of_fast for name in PROGRAMS}
    return costs


def instructions(path, arguments):
    """Instructions executed, as callgrind counts them, summed over any processes the program forks."""
    result = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", path, *arguments])
    return sum(int(c) for c in re.findall(rb"Collected : (\d+)", result.stderr))


def resident_sets(rounds=41):
    """Each program's resident set at exit, in KiB. Much of a static program's is its own file's pages, mapped
    around each fault from the page cache, so the rounds take the programs in turn and the median is kept."""
    helper = os.path.join(BUILT, "rss_at_exit")
    sets = {name: [] for name in PROGRAMS}
    for _ in range(rounds):
        for name, path in PROGRAMS.items():
            sets[name].append(int(run([helper, path, *ARGUMENTS]).stdout))
    return {name: statistics.median(s) for name, s in sets.items()}


def traced(path, arguments, stdout=subprocess.PIPE):
    """strace's lines for one run with its output on a pipe (or STDOUT): every system call, execve and
    exit_group included."""
    with tempfile.NamedTemporaryFile() as log:
        subprocess.run(["strace", "-f", "-qq", "-o", log.name, path, *arguments], env=ENVIRONMENT,
                       stdin=subprocess.DEVNULL, stdout=stdout, check=True)
        lines = open(log.name, "rb").read().splitlines()
    # With -f a call that another process interrupts is split in two lines; its "resumed" half is not a call.
    return [line for line in lines if b"resumed>" not in line and not re.match(rb"(\d+ +)?(\+\+\+|---)", line)]


def pipe_writes(path, arguments):
    """The write calls to standard output, a pipe, and the bytes they carried."""
    writes = (re.match(rb"(?:\d+ +)?write\(1, .*= (\d+)$", line) for line in traced(path, arguments))
    sizes = [int(m.group(1)) for m in writes if m]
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


def file_sizes(path):
    """The file's size as built, and stripped (as it is installed); a script has nothing to strip."""
    size = os.path.getsize(path)
    if path.endswith((".sh", ".pl")):
        return size, size
    stripped = os.path.join(BUILT, "stripped", os.path.basename(os.path.dirname(path)) + "-" + os.path.basename(path))
    os.makedirs(os.path.dirname(stripped), exist_ok=True)
    subprocess.run(["strip", "-o", stripped, path], check=True)
    return size, os.path.getsize(stripped)


def busy_seconds(pid):
    """CPU time a process has used, user and system."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_mib(pid):
    return int(re.search(r"VmRSS:\s+(\d+)", open(f"/proc/{pid}/status").read()).group(1)) / 1024


def requests_per_second():
    """Through lighttpd with wrk, each program mounted as a CGI program of its own, and the page as a static
    file: the server's own rate. Each round starts a fresh server (one that runs on serves fewer requests
    a second as it goes) and takes the programs and connection counts in a shuffled order. Returns, per
    connection count and program, the rates and the CPU time the server itself spent per request, and the
    server's resident set at each round's start and end."""
    names = {name: f"p{i}" + os.path.splitext(path)[1] for i, (name, path) in enumerate(PROGRAMS.items())}
    urls = {name: f"/cgi-bin/{names[name]}?name=value&lang=en" for name in PROGRAMS}
    urls["static file"] = "/page.html"
    runs = [(connections, name) for connections in CONNECTIONS for name in urls]
    rates, server_cpu = {run: [] for run in runs}, {run: [] for run in runs}
    server_sets = []
    shuffle = random.Random(9)
    for _ in range(HTTP_ROUNDS):
        site = web_servers.site({names[n]: p for n, p in PROGRAMS.items()})
        try:
            with open(site.path("htdocs", "page.html"), "wb") as f:
                f.write(run([PROGRAMS[FLOOR], *ARGUMENTS]).stdout)
            web_servers.lighttpd(site)
            server = site.processes[0].pid
            first_set = resident_mib(server)
            for connections, name in shuffle.sample(runs, len(runs)):
                used = busy_seconds(server)
                out = subprocess.run(["wrk", f"-t{min(connections, 4)}", f"-c{connections}", f"-d{HTTP_SECONDS}s",
                                      site.url(urls[name])], capture_output=True, text=True, check=True).stdout
                if "Non-2xx" in out or "Socket errors" in out:
                    sys.exit(f"{name}: wrk saw errors:\n{out}")
                requests = int(re.search(r"(\d+) requests in", out).group(1))
                rates[connections, name].append(float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)))
                server_cpu[connections, name].append((busy_seconds(server) - used) / requests * 1e6)
            server_sets.append((first_set, resident_mib(server)))
        finally:
            site.stop()
    return rates, server_cpu, server_sets


def spread(low_high):
    return f"{low_high[0]:.2f}–{low_high[1]:.2f}"


def print_spawns(costs):
    print(f"Spawn to reap, {SPAWNS:,} spawns each ({SLOW_SPAWNS} for bash and Perl), interleaved; × floor is the "
          f"ratio of medians, with its quartiles across {BLOCKS} blocks of rounds:")
    print()
    print("| program | pipe, median µs | × floor (quartiles) | /dev/null, median µs | × floor (quartiles) "
          "| × glibc build, pipe |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in PROGRAMS:
        cells = []
        for mode in ("pipe", "null"):
            r, q = ratio_of_medians(costs[mode][name], name, FLOOR)
            cells += [f"{statistics.median(costs[mode][name][name]):,.0f}", f"{r:.2f} ({spread(q)})"]
        today = f"{ratio_of_medians(costs['pipe'][name], name, TODAY)[0]:.2f}" if name not in SLOW else "—"
        print(f"| {name} | {' | '.join(cells)} | {today} |")
    print()


def print_footprints(resident, sizes, calls, null_calls, counts):
    print("| program | RSS at exit (KiB) | file (bytes) | stripped (bytes) | system calls, pipe | on /dev/null "
          "| instructions | × floor |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name in PROGRAMS:
        print(f"| {name} | {resident[name]:,.0f} | {sizes[name][0]:,} | {sizes[name][1]:,} | {calls[name]} | "
              f"{null_calls[name]} | {counts[name]:,} | {counts[name] / counts[FLOOR]:.2f} |")
    print()


def print_server(rates, server_cpu, server_sets):
    print(f"Through lighttpd, wrk for {HTTP_SECONDS} s per program and connection count, in {HTTP_ROUNDS} rounds, "
          f"each on a fresh server; × floor's rate is the median of the rounds' ratios, with their least and "
          f"greatest; the server's CPU is what lighttpd itself spent per request, and busy the share of one core "
          f"it kept busy:")
    print()
    print("| served | " + " | ".join(f"{c} connection{'s' * (c > 1)}: requests/s | × floor's rate (range) "
                                     f"| server's CPU, µs | server busy" for c in CONNECTIONS) + " |")
    print("|---|" + "---:|---:|---:|---:|" * len(CONNECTIONS))
    for name in [*PROGRAMS, "static file"]:
        cells = []
        for c in CONNECTIONS:
            ratios = [r / f for r, f in zip(rates[c, name], rates[c, FLOOR])]
            busy = [cpu * r / 1e6 for cpu, r in zip(server_cpu[c, name], rates[c, name])]
            cells += [f"{statistics.median(rates[c, name]):,.0f}",
                      f"{statistics.median(ratios):.2f} ({spread((min(ratios), max(ratios)))})",
                      f"{statistics.median(server_cpu[c, name]):,.0f}", f"{statistics.median(busy):.0%}"]
        print(f"| {name} | {' | '.join(cells)} |")
    print()
    print("lighttpd's resident set over each round (MiB): " +
          ", ".join(f"{start:.1f} → {end:.1f}" for start, end in server_sets))
    print()


def print_growing_pages():
    """The page grown with arguments: instructions, and the writes that carry it to a pipe."""
    print("| arguments | page bytes | childcgi instructions | floor instructions | × floor | childcgi writes "
          "| writes by the rules | floor writes |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for count in (1, 100, 10000):
        arguments = [f"argument{i}" for i in range(1, count)]
        ours, theirs = instructions(PROGRAMS[OURS], arguments), instructions(PROGRAMS[FLOOR], arguments)
        page = run([PROGRAMS[OURS], *arguments]).stdout
        writes, written = pipe_writes(PROGRAMS[OURS], arguments)
        floor_writes, floor_written = pipe_writes(PROGRAMS[FLOOR], arguments)
        if written != len(page) or floor_written != len(run([PROGRAMS[FLOOR], *arguments]).stdout):
            sys.exit("the traced writes do not add up to the page")
        print(f"| {count:,} | {len(page):,} | {ours:,} | {theirs:,} | {ours / theirs:.2f} | {writes} | "
              f"{writes_by_the_rules(page)} | {floor_writes} |")
    print()


def print_targets(costs, resident, sizes, calls, counts):
    targets = [
        ("per spawn on a pipe ≤ 1.15× the floor", ratio_of_medians(costs["pipe"][OURS], OURS, FLOOR)[0], 1.15,
         "{:.2f}×"),
        ("per spawn on /dev/null ≤ 1.15× the floor", ratio_of_medians(costs["null"][OURS], OURS, FLOOR)[0], 1.15,
         "{:.2f}×"),
        ("per spawn on a pipe ≤ 0.65× the static glibc build", ratio_of_medians(costs["pipe"][OURS], OURS, TODAY)[0],
         0.65, "{:.2f}×"),
        ("RSS at exit ≤ 64 KiB", resident[OURS], 64, "{:.0f} KiB"),
        ("file ≤ 48 KiB (as built)", sizes[OURS][0] / 1024, 48, "{:.1f} KiB"),
        ("≤ 8 system calls for the GET on a pipe", calls[OURS], 8, "{}"),
        ("instructions ≤ 2.5× the floor's", counts[OURS] / counts[FLOOR], 2.5, "{:.2f}×"),
    ]
    print("| childcgi's target | measured | |")
    print("|---|---:|---|")
    for target, value, limit, form in targets:
        print(f"| {target} | {form.format(value)} | {'met' if value <= limit else 'missed'} |")


def main():
    check_same_pages()
    costs = spawn_costs()
    resident = resident_sets()
    counts = {name: instructions(path, ARGUMENTS) for name, path in PROGRAMS.items()}
    calls = {name: len(traced(path, ARGUMENTS)) for name, path in PROGRAMS.items()}
    null_calls = {name: len(traced(path, ARGUMENTS, subprocess.DEVNULL)) for name, path in PROGRAMS.items()}
    sizes = {name: file_sizes(path) for name, path in PROGRAMS.items()}
    server = requests_per_second()
    print_spawns(costs)
    print_footprints(resident, sizes, calls, null_calls, counts)
    print_server(*server)
    print_growing_pages()
    print_targets(costs, resident, sizes, calls, counts)


if __name__ == "__main__":
    main()
