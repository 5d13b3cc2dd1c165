"""The README's install blocks for Debian as the chroot tests run them: each line as root already, an
apt-get with -y in the server's namespace (install_orders_test's package), a systemctl that starts the
server anew as the chroot's serve, the rest in the server's namespace. The block's last line turns on
Apache's CGI module; the README gives lighttpd's in the sentence after it."""
import os
import re

from source_tree import SOURCE


def steps(heading, server, replacements=()):
    """The steps of the sh block under the README's heading HEADING for SERVER (apache2 or lighttpd),
    each (old, new) of REPLACEMENTS made in the README's text first."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read()
    block, after = re.search(rf"^### {re.escape(heading)}\n.*?```sh\n(.*?)```\n(.*?)(?=^#)", readme,
                             re.S | re.M).groups()
    lines = block.splitlines()
    if server == "lighttpd":
        lines[-1] = re.search(r"With lighttpd, the last line is `(.*?)`", after.replace("\n", " ")).group(1)
    result = []
    for line in lines:
        for old, new in replacements:
            line = line.replace(old, new)
        for command in line.split(" && "):
            command = command.removeprefix("sudo ")
            if command.startswith("apt-get "):
                result.append("package " + command.removeprefix("apt-get "))
            elif command.startswith("systemctl "):
                result.append("serve")
            else:
                result.append("in_server " + command)
    return result
