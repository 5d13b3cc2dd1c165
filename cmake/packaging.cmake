# How the program installs and ships: on Linux where Debian's servers look for CGI programs, with its
# manual page; on Windows as a zip of the program, its README and its licence, made by CPack.

# Builds in two folders give the same bytes: no object keeps the path it was built in. The sanitizers'
# reports keep whole paths.
if(NOT CHILDCGI_SANITIZE)
    foreach(target childcgi childcgi_core)
        target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
    endforeach()
endif()

# Installed stripped: servers only spawn it, and have no use for symbols. Debian's dh_strip strips the
# package's copy itself, keeping the symbols for the -dbgsym package (or in place, under nostrip).
option(CHILDCGI_INSTALL_STRIPPED "Strip the program as it is installed" ON)
if(CHILDCGI_INSTALL_STRIPPED)
    install(CODE "set(CMAKE_INSTALL_DO_STRIP ON)")
endif()

# The linker's map says which objects and archive members of the toolchain's packages the program holds,
# and from it the notices of their licences, which travel with the program in every package.
# ld writes the map in the user's language (under LANGUAGE=fr its headings are French), and the notices
# are read from its English: the link runs in the C locale, in which gettext ignores LANGUAGE too.
if(NOT CHILDCGI_SANITIZE)
    target_link_options(childcgi PRIVATE -Wl,-Map=${PROJECT_BINARY_DIR}/childcgi.map)
    set_property(TARGET childcgi PROPERTY CXX_LINKER_LAUNCHER env LC_ALL=C)
    add_custom_command(TARGET childcgi POST_BUILD
        COMMAND sh -c "\"$0\" notices childcgi.map >NOTICES.new && mv NOTICES.new NOTICES"
                ${PROJECT_SOURCE_DIR}/cmake/link_notices.sh
        WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
endif()

if(NOT WIN32)
    # With the prefix /usr this is /usr/lib/cgi-bin, where Debian's Apache and lighttpd look.
    install(TARGETS childcgi RUNTIME DESTINATION lib/cgi-bin)
    # The manual page, Debian's layout of it, made from the manual's source as the build is configured;
    # its title line names the release's version and date.
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/manual.sh debian ${childcgi_version} ${childcgi_date}
                    INPUT_FILE ${PROJECT_SOURCE_DIR}/docs/childcgi.8.md OUTPUT_FILE ${PROJECT_BINARY_DIR}/childcgi.8
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/childcgi.8.md cmake/manual.sh)
    install(FILES ${PROJECT_BINARY_DIR}/childcgi.8 DESTINATION share/man/man8)
    return()
endif()

# The PE header's time stamp would differ from build to build.
target_link_options(childcgi PRIVATE -Wl,--no-insert-timestamp)
install(TARGETS childcgi RUNTIME DESTINATION .)
# One zip for each Windows architecture, whose README says which Windows it runs on: the toolchain
# file's childcgi_windows and childcgi_runs_on. Notepad and the rest of Windows expect CR LF line ends.
configure_file(docs/README-win32.txt README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
# The notices, written as the program is linked, with CR LF line ends too.
add_custom_command(TARGET childcgi POST_BUILD COMMAND sh -c "sed 's/$/\\r/' NOTICES >NOTICES.txt"
                   WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
install(FILES ${PROJECT_BINARY_DIR}/NOTICES.txt DESTINATION .)
# CPack dates every entry SOURCE_DATE_EPOCH when it is set, and the zip is written again with its
# entries sorted, in place of the order the file system lists them in: that makes it reproducible.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_VERSION ${childcgi_version})
set(CPACK_PACKAGE_FILE_NAME childcgi-${childcgi_version}-${childcgi_windows})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sorted_zip.cmake)
# Once the program is staged, stripped, it is signed (with a certificate named), then the zip's bill of
# materials written, with its hash.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/signed_program.cmake
                            ${PROJECT_SOURCE_DIR}/cmake/zip_bill_of_materials.cmake)
set(CPACK_CHILDCGI_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_CHILDCGI_BINARY_DIR ${PROJECT_BINARY_DIR})
include(CPack)
