# The same black-box cases against the Linux program of each other architecture (the cross preset's
# build/linux-ARCH), run through qemu-user by the harness itself: no binfmt_misc is needed. qemu's
# program has the name the release gives it.
foreach(arch IN LISTS CHILDCGI_CROSS_ARCHITECTURES)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/debian_release_name.sh qemu ${arch} OUTPUT_VARIABLE qemu_${arch}
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT qemu_${arch})
        message(FATAL_ERROR "no qemu-user program for ${arch}: install the release's qemu-user")
    endif()
    # Each property takes one value here, hence the second variable as a modification.
    childcgi_discover_tests(program_test "blackbox;${arch};qemu" TEST_PREFIX "${arch}." TEST_FILTER "-windows.*" PROPERTIES
        ENVIRONMENT "CHILDCGI_PROGRAM=${PROJECT_SOURCE_DIR}/build/linux-${arch}/childcgi"
        ENVIRONMENT_MODIFICATION "CHILDCGI_EMULATOR=set:${qemu_${arch}}")
    childcgi_command_test(${arch}.strace_of_qemu_shows_the_program_s_calls_alone LABELS blackbox NEEDS qemu
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/qemu_trace_check.sh ${qemu_${arch}}
                ${PROJECT_SOURCE_DIR}/build/linux-${arch}/childcgi)
    list(APPEND package_qemu "${arch}:${qemu_${arch}}")
endforeach()
list(JOIN package_qemu "," package_qemu)
