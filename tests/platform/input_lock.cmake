# The input lock and the window steps (included by the platform tests' CMakeLists).
set(_lock_tests ${CMAKE_CURRENT_LIST_DIR}/input_lock_test.cpp)
if(WIN32)
    list(APPEND _lock_tests ${CMAKE_CURRENT_LIST_DIR}/win_input_lock_test.cpp)
    noru_add_test(platform_input_lock_test SOURCES ${_lock_tests} LIBS noru_platform
        LABELS wine)
    # While locked the hooks swallow the input of the whole Wine desktop, other tests' too.
    set_tests_properties(platform_input_lock_test PROPERTIES RUN_SERIAL TRUE)
else()
    list(APPEND _lock_tests ${CMAKE_CURRENT_LIST_DIR}/x11_input_lock_test.cpp)
    # The grabs take the whole display: the tests get an X server of their own.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_SOURCE_DIR}/tests/agent/restrictions/private_xvfb.sh one)
    noru_add_test(platform_input_lock_test SOURCES ${_lock_tests}
        LIBS noru_platform PkgConfig::X11 LABELS gui)
    unset(CMAKE_CROSSCOMPILING_EMULATOR)
endif()
