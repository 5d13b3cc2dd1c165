# The functions that register each test with ctest, for every family's file (tests/*.cmake).
# Each test is labelled (ctest -L, ctest --print-labels) with its family and with what it needs that a
# quick run goes without: root, a chroot, a virtual machine (vm), wine, qemu, or minutes of its own or
# of the fixture it requires; one that needs none of them is labelled quick. The registration functions
# below give the labels, so that a test gets its family's from where it is registered.
set(childcgi_needs root chroot vm wine qemu minutes)

# Adds the label quick (the quick test preset's) to the labels in the list variable named, when they
# name none of the needs. (The parameter's name is one no caller's variable has.)
function(childcgi_quick childcgi_quick_labels)
    foreach(need IN LISTS childcgi_needs)
        if(need IN_LIST ${childcgi_quick_labels})
            return()
        endif()
    endforeach()
    set(${childcgi_quick_labels} "${${childcgi_quick_labels}};quick" PARENT_SCOPE)
endfunction()

# Discovers the cases of the GoogleTest program TARGET as gtest_discover_tests does with the arguments
# that follow LABELS, and labels each LABELS (a list) and its suite's name (body, parents...).
# gtest_discover_tests gives each property a single value, so the labels are set by a file ctest reads
# after the one that adds the cases.
function(childcgi_discover_tests target labels)
    cmake_parse_arguments(PARSE_ARGV 2 discover "" "" "")
    string(MAKE_C_IDENTIFIER "${target}_${labels}" cases)
    childcgi_quick(labels)
    gtest_discover_tests(${target} TEST_LIST ${cases} ${discover_UNPARSED_ARGUMENTS})
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${cases}_labels.cmake)
    file(WRITE ${file} "foreach(case IN LISTS ${cases})\n"
        "    string(REGEX REPLACE [==[^(.*[.])?([^.]+)[.][^.]+$]==] [==[\\2]==] suite \"\${case}\")\n"
        "    set_tests_properties(\"\${case}\" PROPERTIES LABELS \"${labels};\${suite}\")\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Registers one GoogleTest program and its cases (those FILTER picks) with ctest, labelled by the folder
# of its first source (unit, blackbox).
function(childcgi_test name)
    cmake_parse_arguments(PARSE_ARGV 1 test "" "FILTER" "SOURCES")
    add_executable(${name} ${test_SOURCES})
    target_link_libraries(${name} PRIVATE childcgi_core childcgi_warnings GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT test_FILTER)
        set(test_FILTER "*")
    endif()
    list(GET test_SOURCES 0 first)
    get_filename_component(family ${first} DIRECTORY)
    childcgi_discover_tests(${name} ${family} TEST_FILTER "${test_FILTER}")
endfunction()

# Labels the test NAME with its family, the first part of its name, the labels LABELS lists, and the
# needs NEEDS lists (of childcgi_needs) with those of the fixtures it requires (FIXTURES_REQUIRED),
# which the tests that set them up (FIXTURES_SETUP, registered before) gave.
function(childcgi_labels name)
    cmake_parse_arguments(PARSE_ARGV 1 test "" "" "LABELS;NEEDS;FIXTURES_SETUP;FIXTURES_REQUIRED")
    foreach(fixture IN LISTS test_FIXTURES_REQUIRED)
        get_property(needs GLOBAL PROPERTY childcgi_fixture_needs_${fixture})
        list(APPEND test_NEEDS ${needs})
    endforeach()
    list(REMOVE_DUPLICATES test_NEEDS)
    foreach(need IN LISTS test_NEEDS)
        if(NOT need IN_LIST childcgi_needs)
            message(FATAL_ERROR "${name}: ${need} is none of the needs: ${childcgi_needs}")
        endif()
    endforeach()
    foreach(fixture IN LISTS test_FIXTURES_SETUP)
        set_property(GLOBAL PROPERTY childcgi_fixture_needs_${fixture} ${test_NEEDS})
    endforeach()
    string(REGEX REPLACE "[.].*" "" family ${name})
    set(labels ${family} ${test_LABELS} ${test_NEEDS})
    childcgi_quick(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()

# Registers a test of one command (COMMAND), labelled as childcgi_labels labels it.
function(childcgi_command_test name)
    cmake_parse_arguments(PARSE_ARGV 1 test "" "" "LABELS;NEEDS;COMMAND")
    add_test(NAME ${name} COMMAND ${test_COMMAND})
    childcgi_labels(${name} LABELS ${test_LABELS} NEEDS ${test_NEEDS})
endfunction()

# Registers one Python test script of this folder (its class CLASS alone, when given) with ctest, with
# the properties given, labelled as childcgi_labels labels it. A script whose tests need root
# (NEEDS root) says "skipped 'not root" without it, and ctest counts it as skipped, not passed. Each
# imports the harness, tests/harness, by name, and its own folder's modules as any script does; run by
# hand, it takes PYTHONPATH=tests/harness as ctest gives it.
function(childcgi_script_test name script)
    set(properties TIMEOUT RESOURCE_LOCK ENVIRONMENT FIXTURES_SETUP FIXTURES_REQUIRED)
    cmake_parse_arguments(test "" "CLASS;TIMEOUT;RESOURCE_LOCK"
                          "NEEDS;ENVIRONMENT;FIXTURES_SETUP;FIXTURES_REQUIRED" ${ARGN})
    add_test(NAME ${name} COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${test_CLASS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
                         "PYTHONPATH=path_list_prepend:${PROJECT_SOURCE_DIR}/tests/harness")
    if(root IN_LIST test_NEEDS)
        set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped 'not root")
    endif()
    childcgi_labels(${name} NEEDS ${test_NEEDS} FIXTURES_SETUP ${test_FIXTURES_SETUP}
                    FIXTURES_REQUIRED ${test_FIXTURES_REQUIRED})
    foreach(property IN LISTS properties)
        if(DEFINED test_${property})
            set_tests_properties(${name} PROPERTIES ${property} "${test_${property}}")
        endif()
    endforeach()
endfunction()

# Sets the list VARIABLE to what the server table, tests/harness/server_table.py, prints for COMMAND
# (names: the servers; configured-packages: the Debian packages of those the package sets up), for the
# families whose tests come one for each server.
set(childcgi_server_table ${PROJECT_SOURCE_DIR}/tests/harness/server_table.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${childcgi_server_table})
function(childcgi_servers command variable)
    execute_process(COMMAND python3 ${childcgi_server_table} ${command} OUTPUT_VARIABLE lines
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" lines "${lines}")
    set(${variable} "${lines}" PARENT_SCOPE)
endfunction()
