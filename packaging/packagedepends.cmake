# Read by cpack: adds to the package's dependencies the Debian packages that
# hold what Qt loads by name at run time (the QML modules the pages import,
# the SQLite driver), each found by asking dpkg which package owns its file.
# The file is the one of the Qt the program was built against, so a cross
# build names the packages of its own architecture.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

# locker_owning_package(<file> <variable>): the package that holds the file.
function(locker_owning_package file variable)
    execute_process(COMMAND dpkg-query -S "${file}"
                    OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "No installed package holds ${file}, which the program loads at run time")
    endif()
    # "name:arch: file", or "name: file" for a package of one architecture.
    string(REGEX REPLACE "^([^:, ]+).*" "\\1" owner "${owner}")
    set(${variable} "${owner}" PARENT_SCOPE)
endfunction()

set(loaded_files)
execute_process(COMMAND "${CPACK_LOCKER_QMLIMPORTSCANNER}" -rootPath "${CPACK_LOCKER_QML_SOURCES}"
                        -importPath "${CPACK_LOCKER_QML_IMPORT_PATH}"
                OUTPUT_VARIABLE imports RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "qmlimportscanner could not read the pages' imports")
endif()
# Modules of Qt's QML folder; the pages' own folders are compiled in.
string(REGEX MATCHALL "\"path\": \"${CPACK_LOCKER_QML_IMPORT_PATH}/[^\"]+\"" module_paths "${imports}")
foreach(entry IN LISTS module_paths)
    string(REGEX REPLACE "\"path\": \"([^\"]+)\"" "\\1" path "${entry}")
    list(APPEND loaded_files "${path}/qmldir")
endforeach()
foreach(plugin IN LISTS CPACK_LOCKER_QT_PLUGINS)
    list(APPEND loaded_files "${CPACK_LOCKER_QT_PLUGIN_PATH}/${plugin}")
endforeach()

set(packages)
foreach(file IN LISTS loaded_files)
    locker_owning_package("${file}" package)
    list(APPEND packages "${package}")
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)
list(JOIN packages ", " loaded)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${loaded}")
