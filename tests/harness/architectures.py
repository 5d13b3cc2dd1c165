"""The architecture table, tools/architectures.tsv, for the Python tools and tests: what differs from one
Debian architecture to the next. The build machine's own architecture is asked of dpkg."""
import os
import subprocess

from source_tree import SOURCE

TABLE = os.path.join(SOURCE, "tools", "architectures.tsv")


def table():
    """{Debian name: {"name": users' name, "rpm": whether it gets an RPM, "file": [file(1)'s words],
    "abi": readelf's words or None, "qemu": qemu's name for its processor}}, in the table's order."""
    architectures = {}
    with open(TABLE) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            debian, name, rpm, described, abi, qemu = line.rstrip("\n").split("\t")
            architectures[debian] = {"name": name, "rpm": rpm == "rpm", "file": described.split(" | "),
                                     "abi": None if abi == "-" else abi, "qemu": qemu}
    return architectures


def native():
    """The build machine's Debian architecture."""
    return subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()
