# Sourced by ./run, with tools/build_dist.sh: what makes ./run package's files a release users can take
# and trust. With the publisher's key named (CHILDCGI_SIGNING_KEY, a fingerprint of the publisher's own
# gpg keyring, its secret kept there or in their gpg-agent), the RPMs, the source package and its
# .changes, SHA256SUMS and the repositories' indexes are signed with it, and its public key is exported
# beside them; without one the same files are made, unsigned. Beside the release's files, dist/ gets an
# apt repository (dist/apt) of every architecture's .deb and the source package, a dnf repository
# (dist/rpm) of the RPMs, and the files that add them to a machine: childcgi.sources for apt and
# childcgi.repo for dnf, which name CHILDCGI_REPOSITORY_URL, the address dist/ is served at.

# The suite and component of the apt repository: one of each, as the program is one static file that
# every Debian release runs.
publish_suite=stable
publish_component=main
# Where a user keeps the key of a repository that no package of theirs manages, as Debian advises.
publish_keyring=/etc/apt/keyrings/childcgi-archive-keyring.gpg

# gpg, signing with the publisher's key; with SHA-512, which every verifier in use takes (Debian 13's
# sqv refuses SHA-1).
publish_gpg() {
    gpg --batch --yes --no-tty --local-user "$CHILDCGI_SIGNING_KEY" --digest-algo SHA512 "$@"
}

# Signs the RPMs named, in place, as rpm -K and dnf's gpgcheck verify them.
sign_rpms() {
    [ -n "${CHILDCGI_SIGNING_KEY:-}" ] || return 0
    # rpm's own idea of gpg's path is Fedora's (gpg2): the one this machine has is asked for.
    rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_name $CHILDCGI_SIGNING_KEY" \
        --define "_gpg_digest_algo sha512" "$@" >/dev/null
}

# The source package's .changes, source-only as an upload to Debian's archive is, written beside its .dsc
# in build/package; with a key, the .dsc signed first, so that the .changes holds the signed one's sums,
# then the .changes, as debsign signs an upload. dpkg-buildpackage's own .changes would name its
# .buildinfo, which records when and on what machine it ran: another for every build.
sign_source_package() {
    local dsc changes
    dsc=$(echo build/package/*.dsc)
    changes=${dsc%.dsc}_source.changes
    if [ -n "${CHILDCGI_SIGNING_KEY:-}" ]; then
        publish_gpg --clearsign --output "$dsc.signed" "$dsc"
        mv "$dsc.signed" "$dsc"
    fi
    (cd build/package/childcgi && SOURCE_DATE_EPOCH=$debian_epoch dpkg-genchanges --build=source -f/dev/null \
        -O"../${changes##*/}" >/dev/null)
    if [ -n "${CHILDCGI_SIGNING_KEY:-}" ]; then
        publish_gpg --clearsign --output "$changes.signed" "$changes"
        mv "$changes.signed" "$changes"
    fi
}

# The apt repository: the packages in pool/, each architecture's Packages and the source package's
# Sources in dists/, and the Release file that holds their sums, in the order apt-ftparchive sorts
# them, dated SOURCE_DATE_EPOCH; signed, Release.gpg beside it and InRelease, the same signed inline.
# Served by hash: each index is also in by-hash/SHA256/ under its sum, so that apt asks for the indexes
# by the sums of the Release it read, and a site in the middle of an upload (tools/upload.sh) serves
# each client the ones its Release names. Release lists SHA256 sums alone, as Debian's archive does:
# apt asks by the strongest sum listed, and one set of copies answers it.
publish_apt() {
    local apt=dist/apt pool=pool/$publish_component/c/childcgi architectures=() deb architecture index
    mkdir -p "$apt/$pool"
    cp dist/*.deb dist/*.dsc dist/*.tar.xz "$apt/$pool/"
    for deb in dist/*.deb; do
        architectures+=("$(dpkg-deb -f "$deb" Architecture)")
    done
    cd "$apt"
    for architecture in "${architectures[@]}"; do
        index=dists/$publish_suite/$publish_component/binary-$architecture
        mkdir -p "$index"
        apt-ftparchive -q --arch "$architecture" packages "$pool" >"$index/Packages"
        gzip -9 -n -k "$index/Packages"
    done
    index=dists/$publish_suite/$publish_component/source
    mkdir -p "$index"
    apt-ftparchive -qq sources "$pool" >"$index/Sources"
    gzip -9 -n -k "$index/Sources"
    apt-ftparchive -o APT::FTPArchive::DoByHash=true -o APT::FTPArchive::Release::Acquire-By-Hash=yes \
        -o APT::FTPArchive::Release::MD5=false -o APT::FTPArchive::Release::SHA1=false \
        -o APT::FTPArchive::Release::SHA512=false -o APT::FTPArchive::Release::Origin=childcgi -o APT::FTPArchive::Release::Label=childcgi \
        -o APT::FTPArchive::Release::Suite="$publish_suite" -o APT::FTPArchive::Release::Codename="$publish_suite" \
        -o APT::FTPArchive::Release::Architectures="$(printf '%s\n' "${architectures[@]}" | sort | xargs)" \
        -o APT::FTPArchive::Release::Components="$publish_component" \
        -o APT::FTPArchive::Release::Date="$(LC_ALL=C date -u -R -d @"$SOURCE_DATE_EPOCH")" \
        release "dists/$publish_suite" >dists/Release.new
    # Written outside the folder it lists, which holds it then.
    mv dists/Release.new "dists/$publish_suite/Release"
    if [ -n "${CHILDCGI_SIGNING_KEY:-}" ]; then
        publish_gpg --armor --detach-sign --output "dists/$publish_suite/Release.gpg" "dists/$publish_suite/Release"
        publish_gpg --clearsign --output "dists/$publish_suite/InRelease" "dists/$publish_suite/Release"
    fi
    cd - >/dev/null
}

# The dnf repository: the RPMs and createrepo_c's repodata, dated SOURCE_DATE_EPOCH, the RPMs' own
# dates too (primary.xml records them), with no sqlite databases, which only yum on RHEL 7 reads;
# signed, repomd.xml.asc beside repomd.xml, which dnf's repo_gpgcheck verifies.
publish_dnf() {
    local rpm=dist/rpm
    mkdir -p "$rpm"
    cp dist/*.rpm "$rpm/"
    touch -d @"$SOURCE_DATE_EPOCH" "$rpm"/*.rpm
    createrepo_c --quiet --no-database --revision "$SOURCE_DATE_EPOCH" --set-timestamp-to-revision "$rpm" >/dev/null
    [ -z "${CHILDCGI_SIGNING_KEY:-}" ] ||
        publish_gpg --armor --detach-sign --output "$rpm/repodata/repomd.xml.asc" "$rpm/repodata/repomd.xml"
}

# What a user adds to their machine to take the release and its updates from CHILDCGI_REPOSITORY_URL.
publish_client_files() {
    local url=${CHILDCGI_REPOSITORY_URL%/}
    cat >dist/childcgi.sources <<END
Types: deb deb-src
URIs: $url/apt
Suites: $publish_suite
Components: $publish_component
Signed-By: $publish_keyring
END
    cat >dist/childcgi.repo <<END
[childcgi]
name=childcgi
baseurl=$url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$url/childcgi-archive-keyring.asc
END
}

# The last step of ./run package, once SHA256SUMS lists the release's files: the repositories, the
# client files and, with a key, SHA256SUMS's signature and the public key, as apt's Signed-By reads it
# and armored, as rpm --import and dnf's gpgkey read it.
publish_release() {
    : "${CHILDCGI_REPOSITORY_URL:=https://example.org/childcgi}"
    cp build/package/*_source.changes dist/
    publish_apt
    publish_dnf
    publish_client_files
    if [ -n "${CHILDCGI_SIGNING_KEY:-}" ]; then
        publish_gpg --armor --detach-sign --output dist/SHA256SUMS.asc dist/SHA256SUMS
        gpg --batch --export --export-options export-minimal "$CHILDCGI_SIGNING_KEY" >dist/childcgi-archive-keyring.gpg
        gpg --batch --armor --export --export-options export-minimal "$CHILDCGI_SIGNING_KEY" \
            >dist/childcgi-archive-keyring.asc
        echo "signed with $CHILDCGI_SIGNING_KEY; its public key in dist/childcgi-archive-keyring.gpg and .asc"
    else
        echo "unsigned: CHILDCGI_SIGNING_KEY=FINGERPRINT ./run package signs the release with that key of your gpg keyring"
    fi
}
