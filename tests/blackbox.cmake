# The unit tests, the black-box cases against this machine's program, memcheck, and the link of each
# program users run.
childcgi_test(stream_test SOURCES unit/stream_test.cpp)
childcgi_test(posix_kind_test SOURCES unit/posix_kind_test.cpp ${PROJECT_SOURCE_DIR}/src/platform/posix_kind.cpp)
childcgi_test(program_test FILTER "-windows.*"
              SOURCES blackbox/program_test.cpp blackbox/body_test.cpp blackbox/windows_test.cpp blackbox/limits_test.cpp
                      blackbox/parent_test.cpp blackbox/run_program.cpp blackbox/run_under_wine.cpp blackbox/page_model.cpp)
target_compile_definitions(program_test PRIVATE CHILDCGI_NATIVE_PROGRAM="${childcgi_under_test}")
if(CHILDCGI_SANITIZE)
    target_compile_definitions(program_test PRIVATE CHILDCGI_SANITIZED)
endif()

# The sanitizers and memcheck do not mix: memcheck runs on the program users run.
if(NOT CHILDCGI_SANITIZE)
    childcgi_command_test(memcheck.program COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/memcheck.sh ${childcgi_under_test})
endif()

# The programs users run, built elsewhere: the native preset's and the cross preset's build/linux-ARCH
# beside it, each a static program for its architecture with no C++ library in it.
if(CHILDCGI_PROGRAM)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native_architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    childcgi_command_test(link.native COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_static.sh ${CHILDCGI_PROGRAM}
                          ${native_architecture})
    foreach(architecture IN LISTS CHILDCGI_CROSS_ARCHITECTURES)
        childcgi_command_test(link.linux-${architecture} LABELS ${architecture} COMMAND
            ${CMAKE_CURRENT_SOURCE_DIR}/check_static.sh ${PROJECT_SOURCE_DIR}/build/linux-${architecture}/childcgi ${architecture})
    endforeach()
endif()
