# Sourced by ./run, with tools/build_dist.sh and tools/keyring_packages.sh: what makes ./run package's
# files a release users can take and trust. With the publisher's keys named (CHILDCGI_SIGNING_KEY, one
# or more fingerprints of the publisher's own gpg keyring, their secrets kept there or in their
# gpg-agent), the source package and its .changes, SHA256SUMS and the repositories' indexes are signed
# with each key, the RPMs with the first, and the public keys are exported beside them and packaged as
# the keyring packages, which add the repositories to a machine; without a key the same files are made,
# unsigned, and no keyring package. Beside the release's files, dist/ gets an apt repository (dist/apt)
# of every architecture's .deb and the source package, and a dnf repository (dist/rpm) of the RPMs,
# both named by the keyring packages at CHILDCGI_REPOSITORY_URL, the address dist/ is served at.

# The suite and component of the apt repository: one of each, as the program is one static file that
# every Debian release runs.
publish_suite=stable
publish_component=main

# Before the build: each key named has its secret here and is valid today. gpg signs as at the
# release's date (signing_epoch), when a key that has expired since would still sign, and no verifier
# would take what it signed.
check_signing_keys() {
    local key validity
    for key in ${CHILDCGI_SIGNING_KEY:-}; do
        gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 ||
            { echo "CHILDCGI_SIGNING_KEY: no secret key $key in your gpg keyring" >&2; return 1; }
        validity=$(gpg --batch --with-colons --list-keys "$key" | awk -F: '$1 == "pub" { print $2; exit }')
        case $validity in
            e) echo "CHILDCGI_SIGNING_KEY: key $key has expired" >&2; return 1 ;;
            r) echo "CHILDCGI_SIGNING_KEY: key $key is revoked" >&2; return 1 ;;
        esac
    done
}

# The date of every signature: SOURCE_DATE_EPOCH, so that two builds sign alike, or the newest key's
# making where that is later, as no verifier takes a signature older than its key.
signing_epoch() {
    # shellcheck disable=SC2086 # one fingerprint a word
    gpg --batch --with-colons --list-keys $CHILDCGI_SIGNING_KEY |
        awk -F: -v epoch="$SOURCE_DATE_EPOCH" '($1 == "pub" || $1 == "sub") && $6 > epoch { epoch = $6 } END { print epoch }'
}

# gpg, signing with each of the publisher's keys, so that a machine that trusts any of them takes what
# it signs; with SHA-512, which every verifier in use takes (Debian 13's sqv refuses SHA-1).
publish_gpg() {
    local key users=()
    for key in $CHILDCGI_SIGNING_KEY; do
        users+=(--local-user "$key")
    done
    gpg --batch --yes --no-tty --quiet "${users[@]}" --faked-system-time "$(signing_epoch)!" --digest-algo SHA512 "$@"
}

# Signs the RPMs named, in place, as rpm -K and dnf's gpgcheck verify them: an RPM holds one signature,
# the first key's, which the machines of the last release trust already.
sign_rpms() {
    [ -n "${CHILDCGI_SIGNING_KEY:-}" ] || return 0
    local keys
    read -ra keys <<<"$CHILDCGI_SIGNING_KEY"
    # rpm's own idea of gpg's path is Fedora's (gpg2): the one this machine has is asked for. gpg says
    # that it signs at another time than now, as asked, once for each.
    rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_name ${keys[0]}" \
        --define "_gpg_digest_algo sha512" --define "_gpg_sign_cmd_extra_args --faked-system-time $(signing_epoch)!" \
        "$@" 2>&1 >/dev/null | { grep -v 'WARNING: running with faked system time' >&2 || true; }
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
    [ -z "${CHILDCGI_SIGNING_KEY:-}" ] || cp build/package/keyring/*.deb "$apt/$pool/"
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
    [ -z "${CHILDCGI_SIGNING_KEY:-}" ] || cp build/package/keyring/*.rpm "$rpm/"
    touch -d @"$SOURCE_DATE_EPOCH" "$rpm"/*.rpm
    # gzip, as createrepo_c before 1.0 (Debian 12's) writes it: 1.0 on (Debian 13's) writes zstd, which
    # older dnf and yum cannot read, and a release would differ with the machine it was cut on.
    createrepo_c --quiet --no-database --general-compress-type=gz --revision "$SOURCE_DATE_EPOCH" \
        --set-timestamp-to-revision "$rpm" >/dev/null
    [ -z "${CHILDCGI_SIGNING_KEY:-}" ] ||
        publish_gpg --armor --detach-sign --output "$rpm/repodata/repomd.xml.asc" "$rpm/repodata/repomd.xml"
}

# The last step of ./run package, once SHA256SUMS lists the release's files: the keyring packages, the
# repositories and, with a key, SHA256SUMS's signature, and the public keys, as gpgv's --keyring reads
# them and armored, as rpm --import reads them. The keyring packages are in the repositories, and at names
# without a version at the top of dist/, where a new machine fetches them.
publish_release() {
    : "${CHILDCGI_REPOSITORY_URL:=https://example.org/childcgi}"
    cp build/package/*_source.changes dist/
    [ -z "${CHILDCGI_SIGNING_KEY:-}" ] || keyring_packages
    publish_apt
    publish_dnf
    if [ -n "${CHILDCGI_SIGNING_KEY:-}" ]; then
        cp build/package/keyring/childcgi-archive-keyring_*_all.deb dist/childcgi-archive-keyring.deb
        cp build/package/keyring/childcgi-release-*.noarch.rpm dist/childcgi-release.noarch.rpm
        publish_gpg --armor --detach-sign --output dist/SHA256SUMS.asc dist/SHA256SUMS
        cp build/package/keyring/childcgi-archive-keyring.gpg build/package/keyring/childcgi-archive-keyring.asc dist/
        echo "signed with $CHILDCGI_SIGNING_KEY; the public keys in dist/childcgi-archive-keyring.gpg and .asc," \
            "and packaged as dist/childcgi-archive-keyring.deb and dist/childcgi-release.noarch.rpm"
    else
        echo "unsigned, and no keyring packages: CHILDCGI_SIGNING_KEY='FINGERPRINT...' ./run package signs the release with those keys of your gpg keyring"
    fi
}
