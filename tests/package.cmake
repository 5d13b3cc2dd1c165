# The Debian packages, the source package, the release tarballs, the RPMs and the Windows zips, built
# twice from clean copies of the sources (package.build), then each kind checked by a test of its own;
# then the package installed on this machine and served by Debian's Apache. a2enmod changes the
# machine's Apache while that test runs, so it holds the lock a test that reads /etc/apache2 or
# a2enmod's records would take.
if(NOT CHILDCGI_SANITIZE)
    # The Debian releases the package is tested on, one a line.
    file(STRINGS debian_releases debian_releases REGEX "^[^#]")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian_releases)
    # The other architecture the packages are cross-built for by reprotest and the buildd chroots: the
    # first of those the tests tree is configured with, in tools/architectures.tsv's order (arm64 on
    # amd64); none when there is none.
    set(package_cross "")
    if(CHILDCGI_CROSS_ARCHITECTURES)
        list(GET CHILDCGI_CROSS_ARCHITECTURES 0 package_cross)
    endif()
    set(package_env "CHILDCGI_SOURCE=${PROJECT_SOURCE_DIR};CHILDCGI_PACKAGES=${CMAKE_CURRENT_BINARY_DIR}/packages"
                    "CHILDCGI_BLACKBOX=$<TARGET_FILE:program_test>" "CHILDCGI_QEMU=${package_qemu}"
                    "CHILDCGI_CHROOTS=${PROJECT_SOURCE_DIR}/build/chroots")
    childcgi_script_test(package.link_notices package/link_notices_test.py ENVIRONMENT "${package_env}")
    # The programs and their notices built in French and in Japanese, the same as in the C locale. Its
    # builds, and reprotest's, go to folders of their own: package.build empties its own as it starts.
    childcgi_script_test(package.languages package/locale_test.py TIMEOUT 300
        ENVIRONMENT "CHILDCGI_SOURCE=${PROJECT_SOURCE_DIR};CHILDCGI_WORK=${CMAKE_CURRENT_BINARY_DIR}/languages")
    # Debian's reprotest with every variation it has, on the .debs built from the source package, natively
    # and cross for package_cross, and on every file ./run package puts in dist/. A cross build runs its program
    # under qemu-user (debian/rules), as ./run package's builds do.
    set(reprotest_env "CHILDCGI_SOURCE=${PROJECT_SOURCE_DIR};CHILDCGI_WORK=${CMAKE_CURRENT_BINARY_DIR}/reprotest")
    foreach(host "" ${package_cross})
        set(name package.reprotest)
        set(needs "")
        if(host)
            set(name ${name}.${host})
            set(needs qemu)
        endif()
        childcgi_script_test(${name} package/reprotest_test.py CLASS debs_test NEEDS root ${needs} TIMEOUT 600
                             ENVIRONMENT "${reprotest_env};CHILDCGI_HOST_ARCH=${host}")
    endforeach()
    childcgi_script_test(package.reprotest.dist package/reprotest_test.py CLASS dist_test NEEDS root minutes qemu
                         TIMEOUT 1800
                         ENVIRONMENT "${reprotest_env}")
    # The builds, which the tests of what they made require; those tests do not build again.
    childcgi_script_test(package.build package/build_test.py NEEDS minutes qemu TIMEOUT 900 FIXTURES_SETUP childcgi_packages
                         ENVIRONMENT "${package_env}")
    # The .debs' and the tarballs' programs are run, those of other architectures under qemu-user.
    set(deb_needs qemu)
    set(tarball_needs qemu)
    foreach(artifact deb source_package tarball rpm zip)
        childcgi_script_test(package.${artifact} package/${artifact}_test.py CLASS ${artifact}_test NEEDS ${${artifact}_needs} TIMEOUT 600
                             FIXTURES_REQUIRED childcgi_packages ENVIRONMENT "${package_env}")
    endforeach()
    # The version in every name and field of them, and its one reader, with no build, on every form Debian allows.
    childcgi_script_test(package.version package/version_test.py CLASS artifacts_test TIMEOUT 300
                         FIXTURES_REQUIRED childcgi_packages ENVIRONMENT "${package_env}")
    childcgi_script_test(package.version_reader package/version_test.py CLASS reader_test ENVIRONMENT "${package_env}")
    # A release cut by a new changelog entry alone, in a copy of the sources, built by ./run package; then
    # the same tests of what it made, as the copy's own: lintian, rpmlint and the bills of materials too.
    set(bumped ${CMAKE_CURRENT_BINARY_DIR}/bumped)
    childcgi_script_test(package.bumped.build package/bumped_build_test.py NEEDS minutes qemu TIMEOUT 900
        FIXTURES_SETUP childcgi_bumped_packages
        ENVIRONMENT "CHILDCGI_SOURCE=${PROJECT_SOURCE_DIR};CHILDCGI_PACKAGES=${bumped}")
    set(bumped_env "CHILDCGI_SOURCE=${bumped}/a;CHILDCGI_PACKAGES=${bumped}"
                   "CHILDCGI_BLACKBOX=$<TARGET_FILE:program_test>" "CHILDCGI_QEMU=${package_qemu}"
                   "CHILDCGI_NODE_MODULES=${PROJECT_SOURCE_DIR}/build/cyclonedx/node_modules")
    foreach(artifact deb source_package tarball rpm zip bill_of_materials version)
        set(class ${artifact}_test)
        if(artifact STREQUAL version)
            set(class artifacts_test)
        endif()
        childcgi_script_test(package.bumped.${artifact} package/${artifact}_test.py CLASS ${class} TIMEOUT 600
                             FIXTURES_REQUIRED childcgi_bumped_packages ENVIRONMENT "${bumped_env}")
    endforeach()
    childcgi_script_test(package.debian_apache package/debian_apache_test.py NEEDS root TIMEOUT 600
                         FIXTURES_REQUIRED childcgi_packages RESOURCE_LOCK machine_apache2 ENVIRONMENT "${package_env}")
    # The bills of materials beside each file of dist/ and inside each package, by CycloneDX's validator
    # (./run test installs it into build/cyclonedx, at the versions tests/package/cyclonedx pins).
    childcgi_script_test(package.bill_of_materials package/bill_of_materials_test.py TIMEOUT 300
        FIXTURES_REQUIRED childcgi_packages
        ENVIRONMENT "${package_env};CHILDCGI_NODE_MODULES=${PROJECT_SOURCE_DIR}/build/cyclonedx/node_modules")
    # The build machine's RPM installed into a root of its own, with rpm --root: it changes nothing of the
    # machine's.
    childcgi_script_test(package.rpm_install package/rpm_test.py CLASS rpm_install_test NEEDS root TIMEOUT 300
                         FIXTURES_REQUIRED childcgi_packages ENVIRONMENT "${package_env}")
    # The package's own test (debian/tests), run by autopkgtest in a virtual machine of each Debian
    # release, whose images stay in build/chroots for the next run.
    foreach(debian_release IN LISTS debian_releases)
        childcgi_script_test(package.testbed.${debian_release} package/autopkgtest_test.py CLASS testbed_test
                             NEEDS root vm minutes TIMEOUT 900 FIXTURES_SETUP testbed_${debian_release}
                             ENVIRONMENT "${package_env};CHILDCGI_DEBIAN_RELEASE=${debian_release}")
        childcgi_script_test(package.autopkgtest.${debian_release} package/autopkgtest_test.py CLASS autopkgtest_test
                             NEEDS root vm minutes TIMEOUT 1800
                             FIXTURES_REQUIRED childcgi_packages testbed_${debian_release}
                             ENVIRONMENT "${package_env};CHILDCGI_DEBIAN_RELEASE=${debian_release}")
    endforeach()
    # The package in fresh chroots of each Debian release with each server it sets itself up for (Apache
    # and lighttpd, by the server table's Debian package), in each order in which the server and the package
    # come, each server in a network namespace of its own: nothing of the machine's.
    childcgi_servers(configured-packages configured_servers)
    foreach(debian_release IN LISTS debian_releases)
        foreach(server IN LISTS configured_servers)
            childcgi_script_test(package.install_orders.${debian_release}.${server} package/install_orders_test.py
                NEEDS root chroot minutes TIMEOUT 900 FIXTURES_REQUIRED childcgi_packages
                ENVIRONMENT "${package_env};CHILDCGI_DEBIAN_RELEASE=${debian_release};CHILDCGI_SERVER=${server}")
            # One chroot for the whole table of a far client's request forms, closed and then opened.
            childcgi_script_test(package.far_client.${debian_release}.${server} package/far_client_test.py
                NEEDS root chroot minutes TIMEOUT 900 FIXTURES_REQUIRED childcgi_packages
                ENVIRONMENT "${package_env};CHILDCGI_DEBIAN_RELEASE=${debian_release};CHILDCGI_SERVER=${server}")
        endforeach()
    endforeach()
    # Three releases cut as a publisher cuts them, each later one from a tree whose one change is a new
    # changelog entry, signed with keys made for the test over a change of key and deleted once they are,
    # and the first once more (package.publish); then their repositories as users take them: dnf's on
    # this machine into roots of its own, apt's in fresh chroots of each Debian release from the
    # publisher's site in a network namespace, by apt-get, by unattended-upgrades, and after a skipped release.
    childcgi_script_test(package.publish package/publish_test.py NEEDS minutes qemu TIMEOUT 1200 FIXTURES_REQUIRED childcgi_packages
                         FIXTURES_SETUP childcgi_releases ENVIRONMENT "${package_env}")
    childcgi_script_test(package.dnf_repository package/dnf_repository_test.py NEEDS root TIMEOUT 300
                         FIXTURES_REQUIRED childcgi_releases ENVIRONMENT "${package_env}")
    foreach(debian_release IN LISTS debian_releases)
        foreach(class upgrade unattended skipped refusal)
            childcgi_script_test(package.apt_repository.${debian_release}.${class} package/apt_repository_test.py
                CLASS ${class}_test NEEDS root chroot TIMEOUT 1800 FIXTURES_REQUIRED childcgi_releases
                ENVIRONMENT "${package_env};CHILDCGI_DEBIAN_RELEASE=${debian_release}")
        endforeach()
    endforeach()
    # ./run publish of the second release over the first, to a folder and to an rsync daemon on 127.0.0.1;
    # then the site after each step of the upload, and at the moments between steps that a client may
    # meet, to apt-get update in fresh chroots of each Debian release, from the site in a network namespace.
    childcgi_script_test(package.upload.rsync package/upload_test.py CLASS rsync_test TIMEOUT 300
                         FIXTURES_REQUIRED childcgi_releases ENVIRONMENT "${package_env}")
    foreach(debian_release IN LISTS debian_releases)
        childcgi_script_test(package.upload.${debian_release} package/upload_test.py CLASS mid_sync_test
            NEEDS root chroot TIMEOUT 1800 FIXTURES_REQUIRED childcgi_releases
            ENVIRONMENT "${package_env};CHILDCGI_DEBIAN_RELEASE=${debian_release}")
    endforeach()
    # The source package built as Debian's buildds build it, in clean chroots of each Debian release that
    # stay in build/chroots for the next run: natively, and cross for package_cross.
    foreach(debian_release IN LISTS debian_releases)
        foreach(host "" ${package_cross})
            set(name package.buildd.${debian_release})
            if(host)
                set(name ${name}.${host})
            endif()
            childcgi_script_test(${name} package/buildd_test.py NEEDS root chroot minutes TIMEOUT 1200
                ENVIRONMENT "${package_env};CHILDCGI_DEBIAN_RELEASE=${debian_release};CHILDCGI_HOST_ARCH=${host}")
        endforeach()
    endforeach()
endif()
