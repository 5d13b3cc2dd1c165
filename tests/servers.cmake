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
