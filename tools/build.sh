# Sourced by ./run, after tools/install_packages.sh and tools/debian_release.sh: the builds of the programs, this
# machine's Linux program, each other architecture's and the two Windows ones, each by its preset.

build_native() {
    cmake --preset native >/dev/null
    cmake --build --preset native
}

# The Debian architectures the Linux program is cross-built for, each by the cross preset and into a
# package of its own, are those the release has (tools/debian_release.sh); each runs here under qemu-user.
# Each one's cross compiler and musl, which dpkg-buildpackage -a ARCH asks for too.
need_cross_packages() {
    local qemu_package
    need_packages dpkg-dev
    release_cross_architectures
    qemu_package=$(release_qemu_package)
    need_packages "$qemu_package" "${cross_packages[@]}"
}

# For the architectures need_cross_packages found, each into build/linux-ARCH.
build_cross() {
    for architecture in "${cross_architectures[@]}"; do
        CHILDCGI_ARCHITECTURE=$architecture cmake --preset cross >/dev/null
        CHILDCGI_ARCHITECTURE=$architecture cmake --build --preset cross
    done
}

# A Windows program (win32 or win64) and the wine prefix its tests run in. Debian's /usr/bin/wine runs
# the 32-bit loader whenever wine32 is installed, and with wine64 installed a new prefix is 64-bit
# unless WINEARCH says otherwise: the release's loader and prefix for the program are named here.
build_windows() {
    local windows=$1 prefix="$PWD/build/$1/wineprefix"
    cmake --preset "$windows" >/dev/null
    cmake --build --preset "$windows"
    # The first start creates the prefix and takes a few seconds; the registry is written when its
    # wineserver ends. Without the Mono and Gecko installers, which want a display and a network.
    if [ ! -f "$prefix/system.reg" ]; then
        WINEARCH=$(release_wine_prefix "$windows") WINEPREFIX="$prefix" WINEDEBUG=-all \
            WINEDLLOVERRIDES='mscoree,mshtml=' "$(release_wine "$windows")" wineboot.exe -i
        WINEPREFIX="$prefix" "$(release_wineserver "$windows")" -w
    fi
}
