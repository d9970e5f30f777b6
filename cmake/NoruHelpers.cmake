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

# noru_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [QT])
# QT: links the shared main that keeps one QApplication (widget tests).
function(noru_add_test name)
    cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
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
        # Discovery would have to run the binary under Wine at build time; one test per binary.
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
    endif()
endfunction()
