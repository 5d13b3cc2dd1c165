# CPack's pre-build script for the Windows zips: the bill of materials of the program as the zip holds
# it, installed stripped, from the packages its link took code from (the linker's map of its build).
# A copy stays in the build folder, for the bill of materials of the zip itself.
set(staged ${CPACK_TEMPORARY_DIRECTORY}/childcgi.cdx.json)
execute_process(COMMAND ${CPACK_CHILDCGI_SOURCE_DIR}/cmake/link_notices.sh components childcgi.map
                WORKING_DIRECTORY ${CPACK_CHILDCGI_BINARY_DIR} OUTPUT_FILE components COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CPACK_CHILDCGI_SOURCE_DIR}/cmake/bill_of_materials.py program components
                        ${CPACK_TEMPORARY_DIRECTORY}/childcgi.exe ${CPACK_PACKAGE_VERSION}
                WORKING_DIRECTORY ${CPACK_CHILDCGI_BINARY_DIR} OUTPUT_FILE ${staged} COMMAND_ERROR_IS_FATAL ANY)
# The zip records each entry's mode: the installed files' own, whatever the builder's umask.
file(CHMOD ${staged} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY_FILE ${staged} ${CPACK_CHILDCGI_BINARY_DIR}/childcgi.cdx.json)
