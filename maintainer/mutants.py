#!/usr/bin/env python3
"""Puts faults of the kind a developer really writes into the sources, one at a time, and names the tests
that fail on each: the check that the tests guard the platform layers and the request body as well as
the core. Each fault is an exact edit of today's source; one whose text has moved is reported, not run.

    python3 maintainer/mutants.py [ID ...]     all faults, or those named; after ./run test has built the trees
    python3 maintainer/mutants.py --list       each fault's id and what it is

For each fault it rebuilds every program the suite checks (this machine's, both Windows ones and each
other architecture's that the tests tree was configured with) and the tests, then runs the suite as
./run test runs it: ctest's presets tests, win32 and win64, one after the other, each at -j$(nproc), so
that a test is judged beside the same others as in CI. The package tests (ctest's label package) are
left out: they copy the tree and build it again, minutes a fault; and so is the ASan build and its
run. Each file is put back with git checkout, so it refuses a tree with uncommitted changes to the
files it edits.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# (id, the fault, [(file, text, faulty text), ...])
FAULTS = [
    ("P1", "posix: a socket on standard output taken for no usable handle",
     [("src/platform/posix_kind.cpp", "if (S_ISFIFO(mode) || S_ISSOCK(mode))", "if (S_ISFIFO(mode))")]),
    ("P2", "posix: a block device not recognised",
     [("src/platform/posix_kind.cpp", "if (S_ISREG(mode) || S_ISBLK(mode))", "if (S_ISREG(mode))")]),
    ("P3", "posix: the append flag read from descriptor 0",
     [("src/platform/posix.cpp", "fcntl(STDOUT_FILENO, F_GETFL)", "fcntl(STDIN_FILENO, F_GETFL)")]),
    ("P4", "posix: a write interrupted by a signal not made again",
     [("src/platform/posix.cpp", "} else if (errno != EINTR && (", "} else if ((")]),
    ("W1", "win32: the pipe and device flags of the reserved block swapped",
     [("src/platform/win32.cpp", "descriptor_pipe = 0x08;", "descriptor_pipe = 0x40;"),
      ("src/platform/win32.cpp", "descriptor_device = 0x40;", "descriptor_device = 0x08;")]),
    ("W2", "win32: the open flag of the reserved block not checked",
     [("src/platform/win32.cpp", "if ((flags & descriptor_open) == 0 || found", "if (found")]),
    ("W3", "win32: an unknown handle type taken for a disk file",
     [("src/platform/win32_kind.cpp", "default: return output_none;", "default: return output_disk;")]),
    ("C1", "core: a write taken in part counted as taken",
     [("src/output/hand_over.cpp", "if (sink.write(piece, n) != n)", "if (sink.write(piece, n) == 0)")]),
    ("C2", "core: a failed full-buffer hand-over drops the arriving character",
     [("src/output/response_stream.cpp", "            stream.fill = 1;\n", "            stream.fill = taken ? 1 : 0;\n")]),
    ("C3a", "core: a failed formatted write goes on with the rest of its format",
     [("src/output/format.cpp", "while (taken && *p", "while (*p")]),
    ("C3b", "core: a failed hand-over goes on with the rest of its text",
     [("src/output/response_stream.cpp", "            if (!taken)\n                return false;\n            continue;",
       "            (void)taken;\n            continue;")]),
    ("C4", "core: a hand-over ending on a piece boundary makes a zero-length write",
     [("src/output/hand_over.cpp", "return n == 0 || sink.write(piece, n) == n;", "return sink.write(piece, n) == n;")]),
    ("C5", "core: a device's block taken afresh for every formatted write",
     [("src/output/response_stream.cpp",
       "    if (stream.block == nullptr)\n        stream.block = static_cast<char*>",
       "    stream.block = static_cast<char*>")]),
    ("X1", "posix: SIGPIPE not ignored", [("src/platform/posix.cpp", "    signal(SIGPIPE, SIG_IGN);\n", "")]),
    ("X2", "posix: the move to the end goes to the start",
     [("src/platform/posix.cpp", "lseek(STDOUT_FILENO, 0, SEEK_END)", "lseek(STDOUT_FILENO, 0, SEEK_SET)")]),
    ("X3", "posix: a write reported as taken whole",
     [("src/platform/posix.cpp", "                return taken;\n        } else if", "                return count;\n        } else if")]),
    ("X4", "posix: a character device not recognised",
     [("src/platform/posix_kind.cpp", "    if (S_ISCHR(mode))\n        return output_device;\n", "")]),
    ("X5", "win32: the append flag of the reserved block ignored",
     [("src/platform/win32.cpp", "sink.append = (flags & descriptor_append) != 0;", "sink.append = false;")]),
    ("X6", "win32: the device flag of the reserved block ignored",
     [("src/platform/win32.cpp", "(flags & descriptor_device) != 0 ? output_device", "false ? output_device")]),
    ("X7", "win32: descriptor 0's handle taken for every descriptor",
     [("src/platform/win32.cpp", " + static_cast<size_t>(descriptor) * sizeof found,", ",")]),
    ("X8", "win32: the standard handle asked before the reserved block",
     [("src/platform/win32.cpp", "    unsigned char flags = inherited_descriptor(1, output_handle);\n",
       "    sink.kind = standard_output_kind();\n    if (sink.kind != output_none)\n        return sink;\n"
       "    unsigned char flags = inherited_descriptor(1, output_handle);\n")]),
    ("M1", "code and model: pieces of 1000 bytes",
     [("src/output/hand_over.cpp", "piece_size = 1024;", "piece_size = 1000;"),
      ("tests/blackbox/page_model.cpp", "n >= 1024", "n >= 1000")]),
    ("M2", "code and model: a buffer of 4000 characters",
     [("src/output/response_stream.hpp", "stream_buffer_size = 4096;", "stream_buffer_size = 4000;"),
      ("tests/blackbox/page_model.cpp", "at += 4096)\n        add_pieces(text.substr(at, 4096), out);\n    return out;",
       "at += 4000)\n        add_pieces(text.substr(at, 4000), out);\n    return out;")]),
    ("B1", "the body left unread", [("src/report/write_report.cpp", "    discard_request_body();\n", "")]),
    ("B2", "the body read past its length",
     [("src/report/request_body.cpp", "size_t want = remaining < sizeof body_buffer ? static_cast<size_t>(remaining) : sizeof body_buffer;",
       "size_t want = sizeof body_buffer;")]),
    ("B3", "a length read as far as its digits go (\"5 \" as 5)",
     [("src/report/request_body.cpp", "text[i] > '9')\n            return false;", "text[i] > '9')\n            return i > 0;")]),
    ("B4", "a cut CONTENT_LENGTH taken for a length",
     [("src/report/request_body.cpp", "if (i == length_longest || ", "if (")]),
    ("B5", "the body read after the page", [
        ("src/report/write_report.cpp", "    discard_request_body();\n", ""),
        ("src/report/write_report.cpp", "    return 0;", "    discard_request_body();\n    return 0;")]),
    ("B6", "posix: a read interrupted by a signal not made again",
     [("src/platform/posix.cpp", "if (errno != EINTR && (!would_block(errno) || !wait_until_ready(STDIN_FILENO",
       "if ((!would_block(errno) || !wait_until_ready(STDIN_FILENO")]),
    ("B8", "a short read taken for the end of the body",
     [("src/report/request_body.cpp", "if (got == 0)\n            break;", "if (got < want)\n            break;")]),
    ("N1", "posix: a write that would block dropped",
     [("src/platform/posix.cpp", "(!would_block(errno) || !wait_until_ready(STDOUT_FILENO, POLLOUT))", "true")]),
    ("N2", "posix: a read that would block taken for the end of the body",
     [("src/platform/posix.cpp", "(!would_block(errno) || !wait_until_ready(STDIN_FILENO, POLLIN))", "true")]),
    ("N3", "posix: the rest of a part that a non-blocking descriptor took dropped",
     [("src/platform/posix.cpp", "if (taken == count || !takes_parts_when_full(STDOUT_FILENO))",
       "if (taken == count || takes_parts_when_full(STDOUT_FILENO) || true)")]),
    ("N4", "posix: a file-size limit left to kill the program",
     [("src/platform/posix.cpp", "        signal(SIGXFSZ, SIG_IGN);\n", "")]),
    ("N5", "posix: the file-size signal ignored on every start, not only for a file",
     [("src/platform/posix.cpp", "        signal(SIGXFSZ, SIG_IGN);\n", ""),
      ("src/platform/posix.cpp", "    signal(SIGPIPE, SIG_IGN);\n", "    signal(SIGPIPE, SIG_IGN);\n    signal(SIGXFSZ, SIG_IGN);\n")]),
    ("N6", "win32: a write to a pipe that refuses to wait ends at the first full pipe",
     [("src/platform/win32.cpp", "if (taken == count || !refuses_to_wait(output_handle))", "if (true)")]),
    ("N7", "win32: a read of an empty pipe that refuses to wait taken for the end of the body",
     [("src/platform/win32.cpp", "if (GetLastError() != ERROR_NO_DATA || !refuses_to_wait(input_handle))", "if (true)")]),
    ("N8", "posix: a write that would block made again at once, a busy loop",
     [("src/platform/posix.cpp", "(!would_block(errno) || !wait_until_ready(STDOUT_FILENO, POLLOUT))", "(!would_block(errno))")]),
    ("N9", "posix: a read that would block made again at once, a busy loop",
     [("src/platform/posix.cpp", "(!would_block(errno) || !wait_until_ready(STDIN_FILENO, POLLIN))", "(!would_block(errno))")]),
    ("N10", "win32: a write to a full pipe that refuses to wait made again at once, a busy loop",
     [("src/platform/win32.cpp", "            return taken;\n        Sleep(1);\n", "            return taken;\n")]),
    ("N11", "win32: a read of an empty pipe that refuses to wait made again at once, a busy loop",
     [("src/platform/win32.cpp", "            return 0;\n        Sleep(1);\n", "            return 0;\n")]),
    ("N12", "posix: a wait that a signal interrupts taken for the end",
     [("src/platform/posix.cpp", "    int n;\n    do\n        n = poll(&ready, 1, -1);\n    while (n < 0 && errno == EINTR);\n",
       "    int n = poll(&ready, 1, -1);\n")]),
    ("N13", "posix: a hang-up taken for the end while bytes are still there to read",
     [("src/platform/posix.cpp", "return n > 0 && (ready.revents & events) != 0;",
       "return n > 0 && (ready.revents & (POLLHUP | POLLERR)) == 0;")]),
    ("N14", "posix: standard input asked whether standard output is non-blocking",
     [("src/platform/posix.cpp", "!takes_parts_when_full(STDOUT_FILENO)", "!takes_parts_when_full(STDIN_FILENO)")]),
    ("N15", "win32: the output handle asked whether the input refuses to wait",
     [("src/platform/win32.cpp", "!refuses_to_wait(input_handle)", "!refuses_to_wait(output_handle)")]),
    ("N16", "win32: a pipe that refuses to wait and whose reader has gone written to as if it were full",
     [("src/platform/win32.cpp", "&n, nullptr))\n            return taken;",
       "&n, nullptr) && GetLastError() != ERROR_NO_DATA)\n            return taken;")]),
    ("N17", "win32: a pipe that refuses to wait and whose writer has gone waited on for the rest of the body",
     [("src/platform/win32.cpp", "if (GetLastError() != ERROR_NO_DATA || !refuses_to_wait(input_handle))",
       "if (!refuses_to_wait(input_handle))")]),
    # Under wine no test can tell B7 apart: wine's C runtime sets the standard handles from the descriptors
    # it was handed before main runs, so the standard input handle is descriptor 0's there.
    ("B7", "win32: the body read from the standard handle, never from descriptor 0 handed down",
     [("src/platform/win32.cpp", "        if (inherited_descriptor(0, input_handle) == 0)\n    ", "")]),
    # The faults the Windows servers' tests (server.*_windows.*) catch: a short page, a body left in the
    # server, and a Go server's standard output, which it hands down with no reserved block, lost.
    ("S1", "win32: the page written with one write too few, its last part reported as taken",
     [("src/platform/win32.cpp", "size_t write_standard_output(const char* bytes, size_t count)\n{\n",
       "size_t write_standard_output(const char* bytes, size_t count)\n{\n    static int writes = 0;\n"
       "    if (++writes > 1 && count < 1024)\n        return count;\n")]),
    ("S2", "the body not read when CONTENT_LENGTH is set",
     [("src/report/request_body.cpp", "    if (!body_length(text, remaining))\n        return;\n",
       "    if (!body_length(text, remaining))\n        return;\n    return;\n")]),
    ("S3", "win32: standard output taken from the reserved block where the server left none",
     [("src/platform/win32.cpp", "    if (flags == 0) {\n        sink.kind = standard_output_kind();",
       "    if (flags == 0 && false) {\n        sink.kind = standard_output_kind();")]),
]


def sh(command):
    return subprocess.run(command, shell=True, cwd=ROOT, capture_output=True, text=True)


def builds():
    """The commands that rebuild the programs, each by its preset, then the tests': the other
    architectures, by the cross preset, are those ./run test configured the tests tree with."""
    with open(os.path.join(ROOT, "build/tests/CMakeCache.txt")) as f:
        found = re.search(r"^CHILDCGI_CROSS_ARCHITECTURES:\w+=(.*)$", f.read(), re.M)
    cross = [a for a in (found.group(1) if found else "").split(";") if a]
    return ([f"cmake --build --preset {preset}" for preset in ("native", "win32", "win64")]
            + [f"CHILDCGI_ARCHITECTURE={a} cmake --build --preset cross" for a in cross]
            + ["cmake --build --preset tests"])


def build(commands):
    return sh(" && ".join(commands))


def runs():
    """./run test's runs of ctest, in its order: each command, the mark of the tests it fails, and what
    follows it (the Windows unit tests' wineserver is ended after each of their runs)."""
    jobs = os.cpu_count()
    stop = "bash -c 'source tools/debian_release.sh && WINEPREFIX=$PWD/build/{0}/wineprefix \"$(release_wineserver {0})\" -k'"
    return [(f"ctest --preset tests -j{jobs} --timeout 300 -LE '^package$'", "", None)] + [
        (f"ctest --preset {windows} -j{jobs} --timeout 300", f" ({windows} unit)", stop.format(windows))
        for windows in ("win32", "win64")]


def arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("ids", nargs="*", metavar="ID", help="the faults to put in (all when none is named)")
    parser.add_argument("--list", action="store_true", help="list each fault's id and what it is, and stop")
    options = parser.parse_args()
    unknown = [fault_id for fault_id in options.ids if fault_id not in {fault_id for fault_id, _, _ in FAULTS}]
    if unknown:
        parser.error(f"no such fault: {', '.join(unknown)} (--list names them)")
    return options


def main():
    options = arguments()
    if options.list:
        for fault_id, what, _ in FAULTS:
            print(f"{fault_id}\t{what}")
        return
    only = set(options.ids)
    files = sorted({f for _, _, edits in FAULTS for f, _, _ in edits})
    if sh("git status --porcelain -- " + " ".join(files)).stdout:
        sys.exit("commit or stash the changes to the files it edits first: it puts them back with git checkout")
    commands = builds()
    print("| fault | | failing tests |\n|---|---|---|")
    for fault_id, what, edits in FAULTS:
        if only and fault_id not in only:
            continue
        texts = {}
        for path, _, _ in edits:
            texts.setdefault(path, open(os.path.join(ROOT, path)).read())
        moved = [old for path, old, _ in edits if texts[path].count(old) != 1]
        for path, old, new in edits:
            texts[path] = texts[path].replace(old, new, 1)
        if moved:
            print(f"| {fault_id} | {what} | not run: the text has moved: {moved[0]!r} |", flush=True)
            continue
        try:
            for path, text in texts.items():
                open(os.path.join(ROOT, path), "w").write(text)
            built = build(commands)
            failing = [] if built.returncode == 0 else ["the build fails"]
            for command, mark, after in runs() if built.returncode == 0 else ():
                run = sh(command)
                if after:
                    sh(after)
                failing += [name + mark for name in re.findall(r"^\s*\d+ - (\S+) \((?!Skipped)", run.stdout, re.M)]
            print(f"| {fault_id} | {what} | {', '.join(failing) or '**none**'} |", flush=True)
        finally:
            sh("git checkout -- " + " ".join(texts))
    build(commands)


if __name__ == "__main__":
    main()
