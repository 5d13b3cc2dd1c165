#!/usr/bin/env python3
"""The web servers the tests run childcgi behind (web_servers.py sets each up, windows_hosts.py the Windows
ones), and what each does that the others do not. The build files and ./run read its columns by running it:

    python3 tests/harness/server_table.py names                 the servers of the Linux program, one a line
    python3 tests/harness/server_table.py windows-names         those of the Windows programs, one a line
    python3 tests/harness/server_table.py packages              their Debian packages, one a line
    python3 tests/harness/server_table.py configured-packages   the package of each the package sets up (a conffile)
"""
import sys

import web_servers
import windows_hosts

# Each row: program, the program it runs: the Linux one, or the Windows ones under wine; set_up, which
# starts the server in a web_servers.site (a Windows one in a windows_hosts.wine_prefix too); packages,
# Debian's, the server's own first (a Windows server's others come from npm's registry, at the versions
# of tests/servers/windows/package-lock.json); local_only, the rule that keeps childcgi to this machine
# on it; conffile, the package's file that carries that rule to it, where there is one. A Linux one's:
# query_words_are_arguments, whether a query without "=" reaches the program as its arguments;
# passes_chunked_length, whether a chunked body reaches the program with its length in CONTENT_LENGTH;
# chunked_page_lost, why the page of a chunked upload never comes back, where it does not;
# path_below_program_runs, whether a path below the program (/cgi-bin/childcgi/more) runs it. A Windows
# one's: windows_10, whether its prefix must say Windows 10 (Node.js refuses older Windows, and wine's
# prefixes say Windows 7).
SERVERS = {
    "apache": dict(
        program="linux", set_up=web_servers.apache, packages=["apache2"],
        local_only=web_servers.APACHE_LOCAL_ONLY, conffile=web_servers.APACHE_CONFFILE,
        query_words_are_arguments=True, passes_chunked_length=False,
        chunked_page_lost="mod_cgid hands the program a chunked body without CONTENT_LENGTH, and resets the "
                          "connection when the program leaves it unread: the page is lost (see childcgi(8))",
        path_below_program_runs=True),
    "apache_prefork": dict(
        program="linux", set_up=web_servers.apache_prefork, packages=["apache2"],
        local_only=web_servers.APACHE_LOCAL_ONLY, conffile=None,
        query_words_are_arguments=True, passes_chunked_length=False, chunked_page_lost=None,
        path_below_program_runs=True),
    "lighttpd": dict(
        program="linux", set_up=web_servers.lighttpd, packages=["lighttpd"], local_only=web_servers.LIGHTTPD_LOCAL_ONLY,
        conffile=web_servers.LIGHTTPD_CONFFILE, query_words_are_arguments=False, passes_chunked_length=True,
        chunked_page_lost=None, path_below_program_runs=True),
    "nginx": dict(
        program="linux", set_up=web_servers.nginx_fcgiwrap, packages=["nginx", "fcgiwrap"],
        local_only=web_servers.NGINX_LOCAL_ONLY, conffile=None,
        query_words_are_arguments=False, passes_chunked_length=True, chunked_page_lost=None,
        path_below_program_runs=False),
    "go_windows": dict(
        program="windows", set_up=windows_hosts.go_cgi, packages=["golang-go"], local_only=None, conffile=None,
        windows_10=False),
    "node_windows": dict(
        program="windows", set_up=windows_hosts.node_cgi, packages=[], local_only=None, conffile=None,
        windows_10=True),
}


if __name__ == "__main__":
    command = sys.argv[1:]
    if command in (["names"], ["windows-names"]):
        program = "linux" if command == ["names"] else "windows"
        print("\n".join(name for name, server in SERVERS.items() if server["program"] == program))
    elif command == ["packages"]:
        print("\n".join(dict.fromkeys(package for server in SERVERS.values() for package in server["packages"])))
    elif command == ["configured-packages"]:
        print("\n".join(server["packages"][0] for server in SERVERS.values() if server["conffile"]))
    else:
        sys.exit(__doc__)
