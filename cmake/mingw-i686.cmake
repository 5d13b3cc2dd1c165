# Cross-builds the 32-bit Windows console program with Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(mingw_package g++-mingw-w64-i686)
# The build's name (its preset's, its zip's) and what its README says it is.
set(childcgi_windows win32)
set(childcgi_runs_on "a 32-bit console program for any x86 or x64 Windows")
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
