# Sourced by ./run, with tools/publish.sh: the packages that add the publisher's repositories to a
# machine and bring it each change of their keys as an ordinary upgrade. childcgi-archive-keyring (.deb)
# holds the keys as /usr/share/keyrings/childcgi-archive-keyring.gpg and the deb822 source that names
# them in Signed-By:; childcgi-release (RPM, rpm/childcgi-release.spec) holds them under /etc/pki/rpm-gpg
# and the dnf repository that names them. Both hold every key of CHILDCGI_SIGNING_KEY, so a key leaves
# them with the release that stops naming it, and both take the release's version, so that each
# release's is an upgrade of the last. Made from the publisher's keys when the release is cut, in
# build/package/keyring: the keys are in no source.

# The apt source and the dnf repository, at CHILDCGI_REPOSITORY_URL.
keyring_client_files() {
    local folder=$1 url=${CHILDCGI_REPOSITORY_URL%/}
    cat >"$folder/childcgi.sources" <<END
Types: deb deb-src
URIs: $url/apt
Suites: $publish_suite
Components: $publish_component
Signed-By: /usr/share/keyrings/childcgi-archive-keyring.gpg
END
    cat >"$folder/childcgi.repo" <<END
[childcgi]
name=childcgi
baseurl=$url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-childcgi
END
}

# The one change each release's keyring packages record, each line started with $1: the keys they hold.
keyring_changes() {
    local key
    for key in $CHILDCGI_SIGNING_KEY; do
        echo "$1The repositories' key $key."
    done
}

# The .deb, from a staged tree as dpkg-deb takes it: every file root's and dated SOURCE_DATE_EPOCH by
# dpkg-deb itself, the changelog and copyright where Debian's policy has them, the source a conffile.
keyring_deb() {
    local keyring=$1 version stage doc maintainer key
    version=$(dpkg-parsechangelog -l build/package/childcgi/debian/changelog -SVersion)
    maintainer=$(sed -n 's/^Maintainer: //p' build/package/childcgi/debian/control)
    stage=$keyring/deb
    doc=$stage/usr/share/doc/childcgi-archive-keyring
    mkdir -p "$stage/DEBIAN" "$stage/usr/share/keyrings" "$stage/etc/apt/sources.list.d" "$doc" \
        "$stage/usr/share/lintian/overrides"
    install -m 0644 "$keyring/childcgi-archive-keyring.gpg" "$stage/usr/share/keyrings/"
    install -m 0644 "$keyring/childcgi.sources" "$stage/etc/apt/sources.list.d/"
    # The project's own licence, as the childcgi package's copyright file states it.
    sed -n '1,/^ SOFTWARE\.$/p' build/package/childcgi/debian/copyright >"$doc/copyright"
    {
        echo "childcgi-archive-keyring ($version) unstable; urgency=medium"
        echo
        keyring_changes "  * "
        echo
        echo " -- $maintainer  $(LC_ALL=C date -u -R -d @"$SOURCE_DATE_EPOCH")"
    } | gzip -9 -n >"$doc/changelog.gz"
    # lintian's rule is for the packages of Debian's archive, which its administrator chose: this one is
    # installed by the administrator who adds the repository, to add it.
    cat >"$stage/usr/share/lintian/overrides/childcgi-archive-keyring" <<END
# The package is how an administrator adds childcgi's repository, which Debian's archive is not:
# what it adds is the choice of whoever installs it, and leaves with its purge.
package-installs-apt-sources [etc/apt/sources.list.d/childcgi.sources]
END
    chmod 0644 "$doc/copyright" "$doc/changelog.gz" "$stage/usr/share/lintian/overrides/childcgi-archive-keyring"
    echo /etc/apt/sources.list.d/childcgi.sources >"$stage/DEBIAN/conffiles"
    cat >"$stage/DEBIAN/control" <<END
Package: childcgi-archive-keyring
Version: $version
Architecture: all
Maintainer: $maintainer
Installed-Size: $(du -s -k --apparent-size "$stage" --exclude=DEBIAN | cut -f1)
Multi-Arch: foreign
Section: misc
Priority: optional
Description: keys and apt source of childcgi's repository
 The public keys that sign the apt repository of childcgi's publisher, and
 the apt source that takes the childcgi package from it, trusting those keys
 for that repository alone. Each new key of the repository comes with an
 upgrade of this package, before the repository is signed by it alone, and a
 retired key leaves it.
END
    (cd "$stage" && find usr etc -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
    chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles" "$stage/DEBIAN/md5sums"
    find "$stage" -type d -exec chmod 0755 {} +
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$keyring/childcgi-archive-keyring_${version#*:}_all.deb" >/dev/null
}

# The RPM, noarch, built as the program's are (tools/build_dist.sh) and signed as they are.
keyring_rpm() {
    local keyring=$1 maintainer
    maintainer=$(sed -n 's/^Maintainer: //p' build/package/childcgi/debian/control)
    {
        echo "* $(LC_ALL=C date -u -d @"$SOURCE_DATE_EPOCH" '+%a %b %d %Y') $maintainer - ${version_epoch:+$version_epoch:}$version-1"
        keyring_changes "- "
    } >"$keyring/rpm-changelog"
    rpmbuild -bb --quiet --define "childcgi_version $version" --define "childcgi_changelog $PWD/$keyring/rpm-changelog" \
        ${version_epoch:+--define "childcgi_epoch $version_epoch"} \
        --define "_topdir $PWD/$keyring/rpm" --define "_tmppath $PWD/$keyring/rpm" \
        --define "_sourcedir $PWD/$keyring" --define "childcgi_license $PWD/build/package/childcgi/LICENSE" \
        build/package/childcgi/rpm/childcgi-release.spec >"$keyring/rpmbuild.log" 2>&1 ||
        { tail -n 30 "$keyring/rpmbuild.log" >&2; return 1; }
    cp "$keyring"/rpm/RPMS/noarch/childcgi-release-*.noarch.rpm "$keyring/"
    sign_rpms "$keyring"/childcgi-release-*.noarch.rpm
}

keyring_packages() {
    local keyring=build/package/keyring
    rm -rf "$keyring"
    mkdir -p "$keyring"
    # shellcheck disable=SC2086 # one fingerprint a word
    gpg --batch --export --export-options export-minimal $CHILDCGI_SIGNING_KEY >"$keyring/childcgi-archive-keyring.gpg"
    # shellcheck disable=SC2086
    gpg --batch --armor --export --export-options export-minimal $CHILDCGI_SIGNING_KEY \
        >"$keyring/childcgi-archive-keyring.asc"
    cp "$keyring/childcgi-archive-keyring.asc" "$keyring/RPM-GPG-KEY-childcgi"
    keyring_client_files "$keyring"
    keyring_deb "$keyring"
    keyring_rpm "$keyring"
}
