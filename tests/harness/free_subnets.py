#!/usr/bin/env python3
"""The /30s of the documentation ranges that no route of this machine reaches, from which the tests and
the autopkgtest make a network for a client outside the machine. Run, it prints them, one a line as
INDEX:NETWORK, for the autopkgtest's shell:

    python3 tests/harness/free_subnets.py
"""
import ipaddress
import os
import subprocess

# The documentation ranges, which no network is to use, in the order their /30s are tried: a machine whose
# own network is in one of them (some sandboxes put theirs in 192.0.2.0/24) leaves it for the next.
DOCUMENTATION_RANGES = ["192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24"]


def free_subnets():
    """The /30s of the documentation ranges that no route of this machine reaches (its own network, another
    test's pair), as (index, network), from a place of our pid on."""
    routes = []
    listing = subprocess.run(["ip", "-4", "-o", "route", "show", "table", "all"], check=True, capture_output=True,
                             text=True).stdout
    for line in listing.splitlines():
        words = line.split()
        if words[0] in ("local", "broadcast", "unicast", "multicast", "anycast", "blackhole", "unreachable",
                        "prohibit", "throw"):
            words = words[1:]
        if words[0] != "default":
            routes.append(ipaddress.ip_network(words[0], strict=False))
    subnets = list(enumerate(subnet for block in DOCUMENTATION_RANGES
                             for subnet in ipaddress.ip_network(block).subnets(new_prefix=30)))
    start = os.getpid() % len(subnets)
    return [(index, subnet) for index, subnet in subnets[start:] + subnets[:start]
            if not any(subnet.overlaps(route) for route in routes)]


if __name__ == "__main__":
    print("\n".join(f"{index}:{subnet.network_address}" for index, subnet in free_subnets()))
