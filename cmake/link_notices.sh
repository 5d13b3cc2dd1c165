#!/bin/sh
# What a static link put into the program besides the project's own code, read from the linker's map
# (-Wl,-Map): the Debian package each object and archive member came from, and the copyright file
# that package installs, which is what must travel with the program.
#   link_notices.sh notices MAP   the notices: what came from which package, then each copyright file
#   link_notices.sh sources MAP   the source packages and versions, as Static-Built-Using lists them
#   link_notices.sh components MAP  one line a package, its fields separated by tabs: source package,
#                                 source version, binary package, version, architecture, the files
# A file from outside the build tree that no package owns stops it: its terms would go unsaid.
set -eu
# The same notices for everyone: sort's order and dpkg-query's words are the C locale's.
export LC_ALL=C
mode=$1
map=$2

# The absolute paths the link read: each archive member ld took ("lib.a(member)" at the start of a
# line, in the map's first part), and each object it loaded whole. Relative paths are the build's own.
linked_files() {
    awk '
        /^Archive member included/ { members = 1; next }
        /^(Discarded input sections|Allocating common symbols|Memory Configuration)/ { members = 0 }
        members && /^\/[^ ]*\([^ ]*\)$/ { sub(/\(.*/, ""); print; next }
        /^LOAD \// && $2 !~ /\.a$/ { print $2 }
    ' "$map" | sort -u
}

# The package that installed PATH, by the path dpkg recorded: the linker's own (folders with ..
# folded), or the one its symbolic links lead to.
owner() {
    for candidate in "$(realpath -s -- "$1")" "$(realpath -e -- "$1" 2>/dev/null)"; do
        dpkg-query -S -- "$candidate" 2>/dev/null | sed -n '1s/: .*//p' | grep . && return 0
    done
    echo "link_notices.sh: $1, linked into the program, belongs to no Debian package" >&2
    return 1
}

# Each linked file as "PACKAGE FILE", the file by its name alone. The loop is no pipeline's: a file
# that no package owns ends the script.
owned_files() {
    owned=""
    while read -r path; do
        [ -n "$path" ] || continue
        package=$(owner "$path")
        owned="$owned$package ${path##*/}
"
    done <<LINKED
$(linked_files)
LINKED
    printf '%s' "$owned" | sort -u
}

copyright_file() {
    file=$(dpkg-query -L "$1" | grep -m1 '^/usr/share/doc/[^/]*/copyright$' || true)
    [ -n "$file" ] || file=/usr/share/doc/${1%%:*}/copyright
    [ -f "$file" ] || { echo "link_notices.sh: $1 installs no copyright file" >&2; return 1; }
    echo "$file"
}

files=$(owned_files)
[ -n "$files" ] || { echo "link_notices.sh: $map names no file from outside the build" >&2; exit 1; }
packages=$(echo "$files" | cut -d' ' -f1 | uniq)

# The names of the files the link took from PACKAGE, on one line.
names_from() {
    echo "$files" | sed -n "s/^$1 //p" | paste -sd' '
}

case $mode in
sources)
    for package in $packages; do
        dpkg-query -W -f='${source:Package} (= ${source:Version})\n' "$package"
    done | sort -u | paste -sd, | sed 's/,/, /g'
    ;;
components)
    for package in $packages; do
        names=$(names_from "$package")
        dpkg-query -W -f="\${source:Package}\t\${source:Version}\t\${binary:Package}\t\${Version}\t\${Architecture}\t$names\n" \
            "$package"
    done
    ;;
notices)
    echo "The program is linked statically. Besides its own code it holds code from the packages"
    echo "below, taken from the files named; each package's copyright file follows, as it installs it."
    echo
    for package in $packages; do
        names=$(names_from "$package")
        dpkg-query -W -f="\${binary:Package} \${Version} (source \${source:Package} \${source:Version}): $names\n" \
            "$package"
    done
    for package in $packages; do
        file=$(copyright_file "$package")
        echo
        echo "==== $package: $file"
        echo
        cat "$file"
    done
    ;;
*)
    echo "usage: link_notices.sh notices|sources|components MAP" >&2
    exit 2
    ;;
esac
