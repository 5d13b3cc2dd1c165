#!/usr/bin/env bash
# The release's version, which is written once: the newest entry of debian/changelog, as dch writes it.
# Everything that names the version asks it here, of the changelog of the tree this script is in:
#   tools/version.sh release        the version the release's files are named by and carry: the entry's,
#                                   without its epoch, as Debian names its own files (1:1.1~rc1 gives
#                                   1.1~rc1). The package is native, so there is no Debian revision.
#   tools/version.sh epoch          the entry's epoch (1 of 1:1.1), empty for none: RPM's Epoch
#   tools/version.sh date           the entry's date, YYYY-MM-DD in UTC: the manual page's
#   tools/version.sh rpm-changelog  each entry but the first package's, newest first, as RPM's %changelog
#                                   writes it, for the RPM release 1 of each version
set -euo pipefail

changelog=$(dirname "$0")/../debian/changelog
newest=$(dpkg-parsechangelog -l "$changelog" -SVersion)

# Each entry's header line "* Fri Jan 01 2027 NAME <ADDRESS> - [EPOCH:]VERSION-1", then its lines with
# "- " for dch's "* ". The oldest entry is left out: rpm/childcgi.spec says in its own words what the first RPM
# held, which differs from the first .deb. A % would start a macro in rpm/childcgi.spec: it is written %%.
rpm_changelog() {
    dpkg-parsechangelog -l "$changelog" --all --format rfc822 | LC_ALL=C awk '
        function flush() { if (entry != "") { entries[n++] = entry } entry = "" }
        /^$/ { flush(); next }
        /^Version: / { version = substr($0, 10) }
        /^Maintainer: / { maintainer = substr($0, 13) }
        /^Timestamp: / {
            command = "date -u -d @" substr($0, 12) " \"+%a %b %d %Y\""
            command | getline day
            close(command)
        }
        /^Changes:/ { changes = 1; skip = 2; next }
        /^[^ ]/ { changes = 0; next }
        changes {
            # The first two lines are the entry'\''s own header and the " ." after it.
            if (skip > 0) { skip--; if (skip == 0) entry = "* " day " " maintainer " - " version "-1"; next }
            if ($0 == " .") next
            line = substr($0, 4)
            gsub(/%/, "%%", line)
            entry = entry "\n" (substr(line, 1, 2) == "* " ? "- " substr(line, 3) : line)
        }
        END {
            flush()
            for (i = 0; i < n - 1; i++) print entries[i] "\n"
        }'
}

case "${1:-}" in
    release) echo "${newest#*:}" ;;
    epoch) [ "$newest" = "${newest#*:}" ] || echo "${newest%%:*}" ;;
    date) date -u -d "@$(dpkg-parsechangelog -l "$changelog" -STimestamp)" +%Y-%m-%d ;;
    rpm-changelog) rpm_changelog ;;
    *) echo "usage: tools/version.sh release | epoch | date | rpm-changelog" >&2; exit 2 ;;
esac
