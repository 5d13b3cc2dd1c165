#!/usr/bin/env python3
"""Two builds of childcgi against each other and the floor, spawned interleaved in one run, so that a
change's cost per request shows apart from the machine's drift:

    python3 bench/compare.py BEFORE AFTER     after bench/run has built the floor and spawn_time

Prints, for a pipe and /dev/null, each build's median spawn-to-reap time and its ratio to the floor's
and to BEFORE's, with the ratios' quartiles across blocks of rounds."""
import os
import sys

import measure

BEFORE, AFTER = "before", "after"
measure.PROGRAMS.update({BEFORE: os.path.abspath(sys.argv[1]), AFTER: os.path.abspath(sys.argv[2])})
names = [measure.FLOOR, BEFORE, AFTER]
print(f"{measure.SPAWNS:,} spawns each, interleaved\n")
print("| output | program | median µs | × floor (quartiles) | × before (quartiles) |\n|---|---|---:|---:|---:|")
for mode, label in (("pipe", "pipe"), ("null", "/dev/null")):
    times = measure.spawn_times(mode, names, measure.SPAWNS)
    for name in names:
        floor, (f1, f3) = measure.ratio_of_medians(times, name, measure.FLOOR)
        before, (b1, b3) = measure.ratio_of_medians(times, name, BEFORE)
        median = sorted(times[name])[len(times[name]) // 2]
        print(f"| {label} | {name} | {median:,.0f} | {floor:.2f} ({f1:.2f}–{f3:.2f}) | {before:.2f} ({b1:.2f}–{b3:.2f}) |")
