# Builds the Linux program against Debian's musl (package musl-tools): a small static C library whose
# start-up costs a few system calls, where a static glibc's costs dozens.
set(CMAKE_SYSTEM_NAME Linux)

# gcc, not g++, drives the build: the program uses the C library alone, so no C++ library is linked.
find_program(CMAKE_CXX_COMPILER NAMES gcc)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE host_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "-gnu" "-musl" musl_triplet "${host_triplet}")
set(musl_specs /usr/lib/${musl_triplet}/musl-gcc.specs)
if(NOT EXISTS ${musl_specs})
    message(FATAL_ERROR "${musl_specs} not found: install Debian's musl-tools")
endif()

# The specs file swaps glibc's headers, start files and library for musl's; -nostdinc++ keeps the C++
# library's headers out, so that only C headers can be included.
set(CMAKE_CXX_FLAGS_INIT "-specs=${musl_specs} -nostdinc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
