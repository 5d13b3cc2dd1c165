# Sourced by ./run, after tools/debian_release.sh and tools/build.sh: ./run package, the release's files in
# dist/ (the Debian source package and packages, each architecture's tarball, the RPMs, the Windows
# zips, each one's bill of materials and their sums), once the packages it needs are installed.

# The bill of materials beside a file of dist/: the file's hash, and the program it holds with what its
# link took, as the bill of materials inside it (the second argument) says; a source package has none.
describe_artifact() {
    cmake/bill_of_materials.py artifact "$1" "$version" ${2:+"$2"} >"$1.cdx.json"
}

# The release tarball of one Linux architecture, and for Red Hat's family's its RPM, from what its .deb's
# build left in build/package: the .deb's own program and manual page (the RPM's own), the README, the licence, the
# notices of what the program's link took from other packages and its bill of materials. Entries
# sorted, root's, dated SOURCE_DATE_EPOCH, gzip without a name or a date of its own: the same bytes
# from every build.
linux_tarball_and_rpm() {
    local architecture=$1 name root
    name=childcgi-$version-linux-${architecture_names[$architecture]}
    root=build/package/root-$architecture
    rm -rf "$root" "build/package/$name" "build/rpm/$architecture"
    dpkg-deb -x build/package/childcgi_*_"$architecture".deb "$root"
    mkdir -m 0755 "build/package/$name"
    install -m 0755 "$root/usr/lib/cgi-bin/childcgi" "build/package/$name/"
    gzip -dc "$root/usr/share/man/man8/childcgi.8.gz" >"build/package/$name/childcgi.8"
    chmod 0644 "build/package/$name/childcgi.8"
    install -m 0644 build/package/childcgi/{README.md,LICENSE} "build/package/$name/"
    install -m 0644 "build/package/NOTICES-$architecture" "build/package/$name/NOTICES"
    install -m 0644 "$root/usr/share/doc/childcgi/childcgi.cdx.json" "build/package/$name/"
    touch -d @"$SOURCE_DATE_EPOCH" "build/package/$name" "build/package/$name"/*
    tar -c -C build/package --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
        --mtime=@"$SOURCE_DATE_EPOCH" "$name" | gzip -9 -n >"dist/$name.tar.gz"
    describe_artifact "dist/$name.tar.gz" "build/package/$name/childcgi.cdx.json"
    [ "${architecture_rpms[$architecture]}" = rpm ] || return 0
    rpmbuild -bb --quiet --target "${architecture_names[$architecture]}-linux" --define "childcgi_version $version" \
        ${version_epoch:+--define "childcgi_epoch $version_epoch"} --define "childcgi_changelog $PWD/build/package/rpm-changelog" \
        --define "_topdir $PWD/build/rpm/$architecture" --define "_tmppath $PWD/build/rpm/$architecture" \
        --define "_sourcedir $PWD/build/package/childcgi/rpm" --define "childcgi_stage $PWD/build/package/$name" \
        --define "childcgi_manual $PWD/build/package/childcgi-rpm.8" \
        build/package/childcgi/rpm/childcgi.spec >"build/package/rpmbuild-$architecture.log" 2>&1 ||
        { tail -n 30 "build/package/rpmbuild-$architecture.log" >&2; return 1; }
    cp "build/rpm/$architecture"/RPMS/*/childcgi-*.rpm dist/
    sign_rpms dist/childcgi-*."${architecture_names[$architecture]}".rpm
    describe_artifact dist/childcgi-*."${architecture_names[$architecture]}".rpm "build/package/$name/childcgi.cdx.json"
}

build_packages() {
    # Every date in the packages is the last commit's (or the changelog's), so that a rebuild gives
    # the same bytes.
    if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || dpkg-parsechangelog -STimestamp)
    fi
    export SOURCE_DATE_EPOCH
    check_signing_keys
    build_native >/dev/null
    # The zip records each file's owner, and its times in local time: root's and UTC, whoever builds it.
    # CPack signs each program as it stages it, with the code-signing certificate the environment names.
    local as_root="" windows
    [ "$(id -u)" -eq 0 ] || as_root=fakeroot
    for windows in win32 win64; do
        cmake --preset $windows >/dev/null
        cmake --build --preset $windows >/dev/null
        (cd build/$windows && TZ=UTC $as_root cpack >/dev/null)
    done
    # dpkg-buildpackage builds in the tree it is given and writes the packages beside it.
    rm -rf build/package dist
    mkdir -p build/package/childcgi dist
    tools/copy_sources.sh --epoch build/package/childcgi
    # The release's version, which names the tarballs and the RPMs and goes into the bills of materials,
    # its epoch, which the RPMs carry as theirs, and the changelog's entries as the RPMs'
    # (linux_tarball_and_rpm and describe_artifact read them from here).
    local version version_epoch
    version=$(build/package/childcgi/tools/version.sh release)
    version_epoch=$(build/package/childcgi/tools/version.sh epoch)
    build/package/childcgi/tools/version.sh rpm-changelog >build/package/rpm-changelog
    # The RPMs' manual page names their own folders and files, where the .debs' and the tarballs' name
    # Debian's.
    build/package/childcgi/cmake/manual.sh rpm "$version" "$(build/package/childcgi/tools/version.sh date)" \
        <build/package/childcgi/docs/childcgi.8.md >build/package/childcgi-rpm.8
    # What Debian builds is dated as the changelog's last entry, as Debian's own builds date it: a
    # rebuild from the source package, which carries no git history, then gives the same bytes.
    local debian_epoch
    debian_epoch=$(dpkg-parsechangelog -l build/package/childcgi/debian/changelog -STimestamp)
    # The source package first, from the clean tree; then the build machine's package, then each other
    # architecture's, cross-built the same way.
    local started build options linux=("$(dpkg --print-architecture)" "${cross_architectures[@]}")
    for build in source "${linux[@]}"; do
        options=(-a "$build" -b)
        [ "$build" != source ] || options=(-S)
        started=$SECONDS
        (cd build/package/childcgi && SOURCE_DATE_EPOCH=$debian_epoch dpkg-buildpackage "${options[@]}" -us -uc \
            >"../dpkg-buildpackage-$build.log" 2>&1) ||
            { tail -n 30 "build/package/dpkg-buildpackage-$build.log" >&2; return 1; }
        echo "dpkg-buildpackage ${options[*]}: $((SECONDS - started)) s"
        # The next build cleans the tree: the notices its link gave go with its tarball and RPM.
        [ "$build" = source ] ||
            cp "build/package/childcgi/obj-$(dpkg-architecture -a"$build" -qDEB_HOST_GNU_TYPE 2>/dev/null)/NOTICES" \
                "build/package/NOTICES-$build"
    done
    sign_source_package
    for architecture in "${linux[@]}"; do
        linux_tarball_and_rpm "$architecture"
    done
    cp build/package/childcgi_*.dsc build/package/childcgi_*.tar.xz build/package/childcgi_*.deb \
        build/win32/childcgi-*-win32.zip build/win64/childcgi-*-win64.zip dist/
    local file
    for file in dist/childcgi_*.dsc dist/childcgi_*.tar.xz; do
        describe_artifact "$file"
    done
    for architecture in "${linux[@]}"; do
        describe_artifact dist/childcgi_*_"$architecture".deb \
            "build/package/root-$architecture/usr/share/doc/childcgi/childcgi.cdx.json"
    done
    for windows in win32 win64; do
        describe_artifact dist/childcgi-*-$windows.zip build/$windows/childcgi.cdx.json
    done
    # Listed in the C locale's order of names, which is the same for everyone: the user's own order
    # (fr_FR's, for one) passes over - and _.
    (cd dist && LC_ALL=C && sha256sum -- * >SHA256SUMS)
    publish_release
    if [ -n "${CHILDCGI_AUTHENTICODE_CERTIFICATE:-}" ]; then
        echo "Windows programs signed with the code-signing certificate of $CHILDCGI_AUTHENTICODE_CERTIFICATE"
    else
        echo "Windows programs unsigned: CHILDCGI_AUTHENTICODE_CERTIFICATE=CERT.pem CHILDCGI_AUTHENTICODE_KEY=KEY.pem" \
            "./run package signs them with that code-signing certificate (cmake/authenticode.sh names the other forms)"
    fi
    echo "packages in $PWD/dist (sums in dist/SHA256SUMS):"
    sha256sum dist/*.dsc dist/*.tar.xz dist/*.deb dist/*.tar.gz dist/*.rpm dist/*.zip build/native/childcgi \
        build/win32/childcgi.exe build/win64/childcgi.exe
}
