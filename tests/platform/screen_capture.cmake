# GDI capture and SendInput under Wine, and the key names on both systems (included by the
# platform tests' CMakeLists). On Linux the X11 capture and XTest input are covered by the
# screen tests under Xvfb.
if(WIN32)
    # Wine's null driver has no screen to read: this test runs under Wine's X11 driver on a
    # private Xvfb, in a Wine prefix of its own.
    set(_saved_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_x11_run.sh ${NORU_WINE})
    noru_add_test(platform_screen_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_screen_test.cpp
        LIBS noru_platform LABELS wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${_saved_emulator})

    set(_key_labels wine)
else()
    set(_key_labels unit)
endif()

noru_add_test(platform_key_names_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_names_test.cpp
    LIBS noru_platform LABELS ${_key_labels})
target_include_directories(platform_key_names_test PRIVATE ${CMAKE_SOURCE_DIR}/platform)
