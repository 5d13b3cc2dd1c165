# What the Windows builds' trees (the win32 and win64 presets) hold of the tests, in place of the other
# families: the launcher, which the Linux test programs drive under wine (windows.cmake), the probe the
# Windows servers run (servers.cmake), and the unit tests as Windows programs, which ctest runs under
# wine itself.
add_executable(launcher win32/launcher.cpp)
target_link_options(launcher PRIVATE -static)
# The server tests' probe of what a Windows web server hands its CGI programs (servers.cmake).
add_executable(cgi_probe win32/cgi_probe.cpp)
target_link_libraries(cgi_probe PRIVATE childcgi_warnings)
target_link_options(cgi_probe PRIVATE -static)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)
add_executable(stream_test unit/stream_test.cpp)
add_executable(win32_kind_test unit/win32_kind_test.cpp ${PROJECT_SOURCE_DIR}/src/platform/win32_kind.cpp)
foreach(unit stream_test win32_kind_test)
    target_link_libraries(${unit} PRIVATE childcgi_core childcgi_warnings gtest_main)
    target_link_options(${unit} PRIVATE -static)
    childcgi_discover_tests(${unit} "unit;${childcgi_windows};wine" DISCOVERY_MODE PRE_TEST)
endforeach()
