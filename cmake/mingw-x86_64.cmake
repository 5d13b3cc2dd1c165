# Cross-builds the 64-bit Windows console program with Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_package g++-mingw-w64-x86-64)
# The build's name (its preset's, its zip's) and what its README says it is.
set(childcgi_windows win64)
set(childcgi_runs_on "a 64-bit console program for x64 Windows")
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
