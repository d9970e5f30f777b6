# One function to add a module library, one to add a test binary.
include_guard(GLOBAL)

# noru_add_module(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Makes static library noru_<name>; its headers are included as "<folder>/<file>.h"
# relative to the source root, so agent code writes #include "core/log.h".
function(noru_add_module name)
    cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(noru_${name} STATIC ${M_SOURCES})
    target_link_libraries(noru_${name} PUBLIC ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})
    noru_warnings(noru_${name})
endfunction()

# noru_add_agent_module(<folder> SOURCES ... [USES <folder>...] [LIBS ...] [PRIVATE_LIBS ...])
# The agent's module noru_<folder> from agent/<folder>. Its headers are included as
# "<folder>/<file>.h" through an include folder that holds this module alone, and it names
# the agent modules it uses (USES): code sees the headers of those modules and of what they
# use, never of the others, so a wrong arrow between features fails to build.
function(noru_add_agent_module folder)
    cmake_parse_arguments(M "" "" "SOURCES;USES;LIBS;PRIVATE_LIBS" ${ARGN})
    set(_uses)
    foreach(u IN LISTS M_USES)
        if(NOT TARGET noru_${u})
            message(FATAL_ERROR "agent module ${folder} uses ${u}, which is not defined before it")
        endif()
        list(APPEND _uses noru_${u})
    endforeach()
    noru_add_module(${folder} SOURCES ${M_SOURCES} PUBLIC_LIBS ${_uses} ${M_LIBS}
        PRIVATE_LIBS ${M_PRIVATE_LIBS})
    set(_inc ${CMAKE_BINARY_DIR}/agent_include/${folder})
    file(MAKE_DIRECTORY ${_inc})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_inc}/${folder} SYMBOLIC)
    target_include_directories(noru_${folder} PUBLIC ${_inc})
endfunction()

# noru_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [LOCKS ...] [QT])
# QT: links the shared main that keeps one QApplication (widget tests).
# LOCKS: ctest resource locks; tests sharing one never run at the same time (for example
# "media_sweep": an agent's clean-up ends every ffmpeg/ffplay, so tests that start the agent
# and tests that run those tools must not overlap).
function(noru_add_test name)
    cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    if(T_QT)
        target_link_libraries(${name} PRIVATE noru_test_main_qt ${T_LIBS})
    else()
        target_link_libraries(${name} PRIVATE noru_test_main ${T_LIBS})
    endif()
    noru_warnings(${name})
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    if(CMAKE_CROSSCOMPILING)
        # Every test of the Windows tree runs under Wine, whatever it needs on Linux.
        set(T_LABELS wine)
        # Widget tests in the run's shared Wine prefix share its desktop: one that activates
        # its window deactivates the others' (which closes their popups), so they take turns.
        # A test under wine_x11_run.sh has a prefix and a desktop of its own.
        if(T_QT AND NOT CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine_x11_run")
            list(APPEND T_LOCKS wine_desktop)
        endif()
        # Discovery would have to run the binary under Wine at build time; one test per binary.
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
        if(T_LOCKS)
            set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
        endif()
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
            PROPERTIES TIMEOUT 300)
        # List-valued properties do not survive gtest_discover_tests' argument passing, so
        # they are set on the discovered tests by a script that ctest reads after discovery.
        set(_props "LABELS [==[${T_LABELS}]==]")
        if(T_LOCKS)
            string(APPEND _props " RESOURCE_LOCK [==[${T_LOCKS}]==]")
        endif()
        set(_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
        file(WRITE ${_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${_props})\nendif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
    endif()
endfunction()
