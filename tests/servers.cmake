# Behind real web servers, those of tests/harness/server_table.py, and in a real browser through
# one of them. Each server's set-up is a copy of the machine's, which the package test changes while it
# runs: it installs the package, whose conffiles and links go into /etc/apache2 and /etc/lighttpd, and
# purges it.
add_executable(cgi_probe servers/probe.cpp)
add_executable(page_parts servers/page_parts.cpp blackbox/page_model.cpp)
target_include_directories(page_parts PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(page_parts PRIVATE childcgi_warnings)
childcgi_servers(names servers)
# A server test run without root skips only its outside client, and still counts.
foreach(server IN LISTS servers)
    childcgi_script_test(server.${server} servers/servers_test.py TIMEOUT 300 RESOURCE_LOCK machine_apache2 ENVIRONMENT
        "CHILDCGI_SERVER=${server};CHILDCGI_PROGRAM=${childcgi_under_test};CHILDCGI_PROBE=$<TARGET_FILE:cgi_probe>;CHILDCGI_PAGE_PARTS=$<TARGET_FILE:page_parts>")
endforeach()
childcgi_script_test(browser.chromium browser/browser_test.py TIMEOUT 300 RESOURCE_LOCK machine_apache2 ENVIRONMENT
    "CHILDCGI_PROGRAM=${childcgi_under_test};CHILDCGI_RESULTS=${CMAKE_BINARY_DIR}/test-results")

# The Windows servers of the table, behind which windows.cmake runs each Windows program. Go's host is
# cross-built here for both, offline, with a cache of this tree's; Node.js for Windows and its cgi module
# come from npm's registry, which ./run test installs into build/windows_hosts at the versions of
# servers/windows/package-lock.json.
childcgi_servers(windows-names windows_servers)
if(CHILDCGI_WIN32_BUILD OR CHILDCGI_WIN64_BUILD)
    find_program(CHILDCGI_GO go REQUIRED)
    set(go_hosts ${CMAKE_CURRENT_BINARY_DIR}/windows_hosts)
    foreach(architecture 386 amd64)
        add_custom_command(OUTPUT ${go_hosts}/cgi_host_${architecture}.exe
            COMMAND env GOOS=windows GOARCH=${architecture} CGO_ENABLED=0 GOCACHE=${go_hosts}/go-cache
                    GOPATH=${go_hosts}/go GOPROXY=off GOTOOLCHAIN=local GOFLAGS=-trimpath
                    ${CHILDCGI_GO} build -o ${go_hosts}/cgi_host_${architecture}.exe
                    ${CMAKE_CURRENT_SOURCE_DIR}/servers/windows/cgi_host.go
            DEPENDS servers/windows/cgi_host.go VERBATIM)
        list(APPEND go_host_files ${go_hosts}/cgi_host_${architecture}.exe)
    endforeach()
    add_custom_target(go_windows_hosts ALL DEPENDS ${go_host_files})
endif()
