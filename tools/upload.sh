# Sourced by ./run: ./run publish DEST, which puts the release that ./run package made in dist/ on the
# site that serves it. tools/publish.sh makes the repositories in dist/; this copies them to DEST (a
# folder of this machine, or any target rsync takes: HOST:PATH over ssh, rsync://HOST/MODULE/PATH)
# while clients read them. A client may run apt-get update or dnf at any moment of the upload, and
# reads the Release (or repomd.xml) first, then what it names; so the site gets, in steps:
#   1. the packages and the release's files, which no index of the site names yet;
#   2. the new indexes: apt's by their sums (by-hash/), dnf's, whose names are their sums already;
#   3. apt's indexes under their own names, the Release files, repomd.xml and SHA256SUMS, which name
#      the new files, all renamed into place together once they are there;
#   4. the removal of what the release no longer has, but for the indexes the site's previous
#      Release and repomd.xml named and the packages those name: a client that read them a moment
#      before still finds what they name.
# rsync writes each file beside its place and renames it there, so no client reads half a file.

# The steps, in their order; each takes DIST, DEST and the file of what the removal keeps, which
# upload_kept wrote before the first.
upload_steps=(upload_packages upload_indexes upload_releases upload_removals)

# rsync as every step runs it: by checksum, not by size and date, since a release made again (signed by
# another key, say) holds files of the same size and SOURCE_DATE_EPOCH's date with other bytes.
upload_rsync() {
    rsync --recursive --links --times --checksum "$@"
}

upload_packages() {
    upload_rsync --exclude=/apt/dists/ --exclude=/rpm/repodata/ --exclude='/SHA256SUMS*' "$1/" "$2/"
}

upload_indexes() {
    upload_rsync --prune-empty-dirs --exclude='/rpm/repodata/repomd.xml*' --include='*/' \
        --include='/apt/dists/**/by-hash/**' --include='/rpm/repodata/**' --exclude='*' "$1/" "$2/"
}

upload_releases() {
    upload_rsync --delay-updates --prune-empty-dirs --exclude='/apt/dists/**/by-hash/' --include='*/' \
        --include='/apt/dists/**' --include='/rpm/repodata/repomd.xml*' --include='/SHA256SUMS*' --exclude='*' \
        "$1/" "$2/"
}

upload_removals() {
    upload_rsync --delete --existing --ignore-existing --exclude-from="$3" "$1/" "$2/"
}

# What the removal keeps of DEST's release, as rsync's patterns from DEST's top: the indexes a client
# that read its Release or repomd.xml asks for, each apt index by its sum and dnf's repodata, and the
# packages they name. DEST is made first, where it does not exist yet.
upload_kept() {
    local dest=$1 previous file folder
    previous=$(mktemp -d)
    upload_rsync --mkpath --dirs --exclude='*' "$previous/" "$dest/" &&
        upload_rsync --exclude=by-hash/ --include=/apt/ --include='/apt/dists/***' --include=/rpm/ \
            --include='/rpm/repodata/***' --exclude='*' "$dest/" "$previous/" || { rm -rf "$previous"; return 1; }
    for file in "$previous"/apt/dists/*/Release; do
        [ -f "$file" ] || continue
        folder=${file%/Release}
        awk -v suite="${folder#"$previous"}/" '/^[^ ]/ { sums = $0 == "SHA256:" } sums && NF == 3 {
            folder = $3; sub(/[^\/]*$/, "", folder); print suite folder "by-hash/SHA256/" $1 }' "$file"
    done
    for file in "$previous"/apt/dists/*/*/binary-*/Packages; do
        [ ! -f "$file" ] || sed -n 's|^Filename: |/apt/|p' "$file"
    done
    for file in "$previous"/apt/dists/*/*/source/Sources; do
        [ -f "$file" ] || continue
        awk '/^Directory: / { folder = $2 } /^[^ ]/ { files = $0 == "Checksums-Sha256:" }
            files && NF == 3 { print "/apt/" folder "/" $3 }' "$file"
    done
    # repodata/ holds the release before's files too, which the removal kept: the RPMs are those of the
    # primary.xml that repomd.xml names.
    if [ -f "$previous/rpm/repodata/repomd.xml" ]; then
        sed -n 's|.*<location href="\([^"]*\)".*|\1|p' "$previous/rpm/repodata/repomd.xml" | while read -r file; do
            echo "/rpm/$file"
            [[ $file != *primary.xml.gz ]] ||
                gzip -dc "$previous/rpm/$file" | sed -n 's|.*<location href="\([^"]*\)".*|/rpm/\1|p'
        done
    fi
    rm -rf "$previous"
}

# ./run publish DEST: dist/'s release put on DEST in upload_steps' order.
upload_dist() {
    local dist=${1%/} dest=${2%/} kept step
    if ! compgen -G "$dist/apt/dists/*/Release" >/dev/null || [ ! -f "$dist/rpm/repodata/repomd.xml" ]; then
        echo "no release in $dist/: ./run package makes it" >&2
        return 1
    fi
    kept=$(mktemp)
    upload_kept "$dest" >"$kept" || { rm -f "$kept"; return 1; }
    for step in "${upload_steps[@]}"; do
        echo "${step#upload_} to $dest"
        "$step" "$dist" "$dest" "$kept" || { rm -f "$kept"; return 1; }
    done
    rm -f "$kept"
}
