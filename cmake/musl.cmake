# Builds the Linux program against Debian's musl (package musl-dev of the program's architecture): a
# small static C library whose start-up costs a few system calls, where a static glibc's costs dozens.
# Native or cross: the C++ compiler handed over (by dh, or none: g++) names the target, or for the cross
# preset CHILDCGI_ARCHITECTURE, a Debian architecture, whose triplet dpkg-architecture knows.
set(CMAKE_SYSTEM_NAME Linux)

# gcc, not g++, drives the build: the program uses the C library alone, so no C++ library is linked.
# The driver is the gcc beside the g++ handed over: aarch64-linux-gnu-g++ gives aarch64-linux-gnu-gcc
# (CMake's own checks hand the gcc itself back).
set(musl_handed g++)
if(CMAKE_CXX_COMPILER)
    set(musl_handed ${CMAKE_CXX_COMPILER})
elseif(DEFINED CHILDCGI_ARCHITECTURE AND NOT CHILDCGI_ARCHITECTURE)
    message(FATAL_ERROR "the cross preset builds for the Debian architecture that CHILDCGI_ARCHITECTURE names "
                        "in the environment (CHILDCGI_ARCHITECTURE=arm64 cmake --preset cross)")
elseif(CHILDCGI_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -f -a${CHILDCGI_ARCHITECTURE} -qDEB_HOST_GNU_TYPE
                    OUTPUT_VARIABLE musl_triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
    set(musl_handed ${musl_triplet}-g++)
endif()
get_filename_component(musl_handed_name "${musl_handed}" NAME)
get_filename_component(musl_handed_folder "${musl_handed}" DIRECTORY)
string(REGEX REPLACE "^((.*-)*)g\\+\\+([-0-9.]*)$" "\\1gcc\\3" musl_driver_name "${musl_handed_name}")
if(NOT musl_driver_name MATCHES "^(.*-)*gcc[-0-9.]*$")
    message(FATAL_ERROR "musl.cmake drives the build with gcc, and ${musl_handed} is no g++ with a gcc beside it")
endif()
find_program(musl_driver NAMES ${musl_driver_name} HINTS ${musl_handed_folder} NO_CACHE)
if(NOT musl_driver)
    message(FATAL_ERROR "${musl_driver_name} not found: install Debian's gcc, or for a cross build the "
                        "target architecture's crossbuild-essential-ARCH")
endif()
set(CMAKE_CXX_COMPILER ${musl_driver} CACHE FILEPATH "gcc, driving the build against musl" FORCE)

# Debian's name for the compiler's target (dpkg-buildpackage's DEB_HOST_ARCH when it exports one), and
# musl's files for it where that architecture's musl-dev put them: the folder is musl's own triplet,
# which is not gcc's with -gnu turned into -musl (armhf: arm-linux-musleabihf, i386: i386-linux-musl).
execute_process(COMMAND ${musl_driver} -dumpmachine OUTPUT_VARIABLE musl_target OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND dpkg-architecture -t${musl_target} -qDEB_HOST_ARCH OUTPUT_VARIABLE musl_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND dpkg-query -L musl-dev:${musl_arch} OUTPUT_VARIABLE musl_files ERROR_QUIET)
string(REGEX MATCH "[^\n]*/musl-gcc\\.specs" musl_specs "${musl_files}")
if(NOT musl_specs OR NOT EXISTS ${musl_specs})
    message(FATAL_ERROR "no musl for ${musl_arch} (${musl_target}): install Debian's musl-dev:${musl_arch}")
endif()

# The specs file swaps glibc's headers, start files and library for musl's; -nostdinc++ keeps the C++
# library's headers out, so that only C headers can be included.
set(CMAKE_CXX_FLAGS_INIT "-specs=${musl_specs} -nostdinc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
