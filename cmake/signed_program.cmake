# CPack's first pre-build script for the Windows zips: the program as the zip holds it, installed
# stripped, signed with the publisher's code-signing certificate when ./run package names one (the
# settings cmake/authenticode.sh reads, which CPack's environment passes on), before its bill of
# materials takes its hash.
execute_process(COMMAND ${CPACK_CHILDCGI_SOURCE_DIR}/cmake/authenticode.sh ${CPACK_TEMPORARY_DIRECTORY}/childcgi.exe
                COMMAND_ERROR_IS_FATAL ANY)
