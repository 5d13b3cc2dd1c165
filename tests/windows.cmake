# The same black-box cases against the Windows programs whose builds stand beside this one, each under
# Debian's wine loader of its architecture, in the wine prefix of its build, which must be of that
# architecture too: a 64-bit prefix would run the 32-bit program as well, and hide that it is not 32-bit.
# Where the release has no 32-bit loader, its 64-bit one runs the 32-bit program, in a 64-bit prefix.
# tools/debian_release.sh knows where the release puts them.
foreach(windows win32 win64)
    string(TOUPPER ${windows} build)
    set(build ${CHILDCGI_${build}_BUILD})
    if(NOT build)
        continue()
    endif()
    string(REPLACE win "" bits ${windows})
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/debian_release_name.sh wine ${windows}
                    OUTPUT_VARIABLE loader
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/debian_release_name.sh wine-prefix ${windows}
                    OUTPUT_VARIABLE prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT loader)
        message(FATAL_ERROR "no wine loader for ${windows}: install the release's wine")
    endif()
    string(REPLACE win "" prefix_bits ${prefix})
    childcgi_discover_tests(program_test "blackbox;${windows};wine" TEST_PREFIX "${windows}." TEST_FILTER "-limits.*" PROPERTIES
                         ENVIRONMENT "CHILDCGI_WINDOWS_BUILD=${build}"
                         ENVIRONMENT_MODIFICATION "CHILDCGI_WINE=set:${loader}")
    # The program signed as ./run package signs it with a certificate named, then black-box cases on it.
    childcgi_script_test(${windows}.authenticode win32/authenticode_test.py NEEDS wine TIMEOUT 600
        ENVIRONMENT "CHILDCGI_WINDOWS_BUILD=${build};CHILDCGI_WINE=${loader};CHILDCGI_BLACKBOX=$<TARGET_FILE:program_test>")
    childcgi_command_test(${windows}.executable_is_a_static_${bits}_bit_console_program LABELS link
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win32/check_executable.sh ${build}/childcgi.exe ${windows})
    childcgi_command_test(${windows}.wine_prefix_is_${prefix_bits}_bit NEEDS wine
        COMMAND grep -qx "#arch=${prefix}" ${build}/wineprefix/system.reg)
    # Behind each Windows server of the table, built or installed for the program's architecture, in a
    # wine prefix of the test's own in this tree (servers.cmake).
    foreach(server IN LISTS windows_servers)
        childcgi_script_test(server.${server}.${windows} servers/windows_servers_test.py TIMEOUT 600 NEEDS wine
            ENVIRONMENT "CHILDCGI_SERVER=${server};CHILDCGI_WINDOWS=${windows};CHILDCGI_WINDOWS_BUILD=${build};CHILDCGI_PROGRAM=${childcgi_under_test};CHILDCGI_PAGE_PARTS=$<TARGET_FILE:page_parts>;CHILDCGI_GO_HOSTS=${go_hosts};CHILDCGI_WINDOWS_NODE_MODULES=${PROJECT_SOURCE_DIR}/build/windows_hosts/node_modules;CHILDCGI_WINE_PREFIXES=${CMAKE_CURRENT_BINARY_DIR}/windows_hosts/prefixes")
    endforeach()
endforeach()
