# The input lock and the window steps (included by the platform tests' CMakeLists).
set(_lock_tests ${CMAKE_CURRENT_LIST_DIR}/input_lock_test.cpp)
if(WIN32)
    list(APPEND _lock_tests ${CMAKE_CURRENT_LIST_DIR}/win_input_lock_test.cpp)
    # Wine's null driver makes no windows, so the topmost step could not be tried there: the
    # test runs under Wine's X11 driver on an X server and in a Wine prefix of its own, where
    # the hooks also swallow nobody else's input.
    set(_saved_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_x11_run.sh ${NORU_WINE})
    noru_add_test(platform_input_lock_test SOURCES ${_lock_tests} LIBS noru_platform
        LABELS wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${_saved_emulator})
else()
    list(APPEND _lock_tests ${CMAKE_CURRENT_LIST_DIR}/x11_input_lock_test.cpp)
    # The grabs take the whole display: the tests get an X server of their own.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_SOURCE_DIR}/tests/agent/restrictions/private_xvfb.sh one)
    noru_add_test(platform_input_lock_test SOURCES ${_lock_tests}
        LIBS noru_platform PkgConfig::X11 LABELS gui)
    unset(CMAKE_CROSSCOMPILING_EMULATOR)
endif()
