# locker_add_test(NAME name SOURCES a.cpp ... LIBRARIES lib ... [BUSY])
#
# Builds one Qt Test executable and registers it with CTest. Every test runs
# with the offscreen platform, fails on sanitizer reports, and fails when it
# skipped a case or ran none: a suite that cannot run its cases must not pass.
# A BUSY test works flat out instead of waiting on intervals: it runs at a
# lower priority (locker_busy_command), so that the timers of the tests that
# wait beside it still fire on time.
function(locker_add_test)
    cmake_parse_arguments(T "BUSY" "NAME;TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBRARIES})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    set(command ${T_NAME})
    if(T_BUSY)
        # Only a command's first word is taken for a target's name, and only
        # then does CTest put the emulator of a cross build before it: here
        # the command names it itself.
        locker_busy_command(command ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${T_NAME}>)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${command})
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        FAIL_REGULAR_EXPRESSION "SKIP   : ;Totals: 0 passed"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# locker_busy_command(<variable> <command>...)
# <command> run at a lower priority, as a test's COMMAND.
function(locker_busy_command variable)
    find_program(LOCKER_NICE nice REQUIRED)
    set(${variable} ${LOCKER_NICE} -n 10 ${ARGN} PARENT_SCOPE)
endfunction()

# locker_start_early(<test>...)
# Tests that spend most of their time waiting on the intervals of the doors,
# the serial line or the master link. Without the timings of an earlier run
# (a fresh checkout) CTest starts them right after the QML suites, so that
# their waits overlap the other programs' work instead of trailing after it.
function(locker_start_early)
    set_tests_properties(${ARGN} PROPERTIES COST 50)
endfunction()

# locker_add_bench(NAME name SOURCES a.cpp ... LIBRARIES lib ...)
function(locker_add_bench)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE Qt5::Test ${B_LIBRARIES})
    target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    if(NOT TARGET bench)
        add_custom_target(bench)
    endif()
    add_dependencies(bench ${B_NAME})
endfunction()

# locker_add_test_translations(<target> <name.ts>...)
# Compiles translation fixtures of translations/ in the current source folder
# with lrelease, as real translations are, into translations/<name>.qm of the
# current binary folder; <target> is a custom target that builds them.
function(locker_add_test_translations target)
    if(NOT LOCKER_LRELEASE)
        get_target_property(_qmake Qt5::qmake IMPORTED_LOCATION)
        get_filename_component(_qt_bin "${_qmake}" DIRECTORY)
        find_program(LOCKER_LRELEASE NAMES lrelease-qt5 lrelease HINTS "${_qt_bin}")
        if(NOT LOCKER_LRELEASE)
            message(FATAL_ERROR "lrelease not found; tools/install-deps installs it (qttools5-dev-tools)")
        endif()
    endif()
    set(_outputs)
    foreach(ts IN LISTS ARGN)
        get_filename_component(_name "${ts}" NAME_WE)
        set(_qm ${CMAKE_CURRENT_BINARY_DIR}/translations/${_name}.qm)
        add_custom_command(OUTPUT ${_qm}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/translations
            COMMAND ${LOCKER_LRELEASE} -silent ${CMAKE_CURRENT_SOURCE_DIR}/translations/${ts} -qm ${_qm}
            DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/translations/${ts}
            VERBATIM)
        list(APPEND _outputs ${_qm})
    endforeach()
    add_custom_target(${target} DEPENDS ${_outputs})
endfunction()
