#!/bin/sh
# childcgi(8) for one layout, from the manual's one source, docs/childcgi.8.md:
#   cmake/manual.sh LAYOUT VERSION DATE <docs/childcgi.8.md >childcgi.8
# LAYOUT is debian or rpm. The blocks between "<!-- debian -->" or "<!-- rpm -->" and "<!-- end -->"
# are the layouts' own (the program's folder, the files each package installs); the page keeps its
# layout's and drops the other's. The rest, the comment at the top included, goes to lowdown, which
# writes no title line of its own: it is written here, naming the release's version and date.
set -eu
layout=$1 version=$2 date=$3
printf '%s\n' '.\" The manual page of childcgi, installed as childcgi(8), made from docs/childcgi.8.md.' \
    ".TH CHILDCGI 8 $date \"childcgi $version\" \"System Manager's Manual\"" '.nh'
LC_ALL=C awk -v layout="$layout" '
    /^<!-- (debian|rpm) -->$/ { block = $2; next }
    /^<!-- end -->$/ { block = ""; next }
    block == "" || block == layout' | lowdown -Tman --out-no-smarty --parse-no-intraemph
