# Precompiled headers, shared by every target of a build tree.
#
# Most of a unit's compile time here is spent reading Qt's headers, and the
# test programs are a hundred units that each read the same ones. Two headers
# are compiled once per tree (cmake/pch/product.h for the program's
# libraries and tools, cmake/pch/tests.h for whatever links Qt Test) and every
# C++ target reuses one of them. A unit can only use a precompiled header made
# with its own flags and its own values of the macros the header reads; the
# flags are the tree's, and the one macro that tells the two kinds apart is
# Qt Test's QT_TESTCASE_BUILDDIR, so a target takes the tests' header exactly
# when Qt Test is among what it links. A unit that cannot use its header says
# so in the build (CMake compiles it with -Winvalid-pch) instead of silently
# reading everything.
#
#     locker_share_precompiled_headers()   # once, after every target exists

option(LOCKER_PRECOMPILED_HEADERS "Compile the common Qt headers once per build tree" ON)

# The targets named here link what <target> links, directly or through the
# link interfaces of what it links.
function(_locker_link_closure target out)
    set(seen)
    set(pending ${target})
    while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(imported ${current} IMPORTED)
        get_target_property(type ${current} TYPE)
        set(links)
        if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${current} LINK_LIBRARIES)
            if(direct)
                list(APPEND links ${direct})
            endif()
        endif()
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND links ${interface})
        endif()
        foreach(link IN LISTS links)
            # $<LINK_ONLY:x> and the like, as static libraries record them.
            string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
            if(TARGET ${link})
                list(APPEND pending ${link})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_locker_targets_in dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        _locker_targets_in(${subdir} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# <name>: an object library that compiles cmake/pch/<header> with the flags
# and macros of every target of the tree; DEFINING names the Qt modules whose
# macros the targets that reuse it all have, READING those whose headers it
# only reads. GCC takes a precompiled header only in a unit that defines
# every macro the header was made with, so a module's macro (QT_SQL_LIB) is
# not given to it unless every unit has it.
function(_locker_add_precompiled_header name header)
    cmake_parse_arguments(P "" "" "DEFINING;READING" ${ARGN})
    set(source ${PROJECT_BINARY_DIR}/precompiled/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles ${header} once for the targets that reuse it.\n")
    add_library(${name} OBJECT ${source})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
    target_link_libraries(${name} PRIVATE ${P_DEFINING})
    foreach(module IN LISTS P_READING)
        target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
endfunction()

function(locker_share_precompiled_headers)
    # GCC and clang take a header made with fewer macros than the unit has
    # (clang refuses one whose values differ); other compilers read every
    # header.
    if(NOT LOCKER_PRECOMPILED_HEADERS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
        return()
    endif()
    _locker_targets_in(${PROJECT_SOURCE_DIR} targets)
    _locker_add_precompiled_header(locker_pch_product product.h DEFINING Qt5::Core READING Qt5::Sql)
    _locker_add_precompiled_header(locker_pch_tests tests.h DEFINING Qt5::Core Qt5::Test READING Qt5::Sql)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
        if(NOT sources)
            continue()
        endif()
        _locker_link_closure(${target} closure)
        if("Qt5::Test" IN_LIST closure)
            target_precompile_headers(${target} REUSE_FROM locker_pch_tests)
        else()
            target_precompile_headers(${target} REUSE_FROM locker_pch_product)
        endif()
    endforeach()
endfunction()
