# CPack's post-build script for the Windows zips: writes each zip again, its entries in sorted order.
# CPack adds them in the order in which the staging folder lists its files, which is the file
# system's (ext4's hash order, tmpfs's newest first), so the same files gave other bytes on a tmpfs.
# cmake -E tar writes them as CPack does, with the same writer, which dates every entry
# SOURCE_DATE_EPOCH when it is set (and then records no access or change time).
get_filename_component(staging_parent ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${staging_parent} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT entries)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    file(REMOVE ${zip})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip -- ${entries}
                    WORKING_DIRECTORY ${staging_parent} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
