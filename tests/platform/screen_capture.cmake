# GDI capture and SendInput under Wine (included by the platform tests' CMakeLists). On
# Linux the X11 capture and XTest input are covered by the screen tests under Xvfb.
if(WIN32)
    # Wine's null driver has no screen to read: this test runs under Wine's X11 driver on a
    # private Xvfb, in a Wine prefix of its own.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_x11_run.sh ${NORU_WINE})
    noru_add_test(platform_screen_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_screen_test.cpp
        LIBS noru_platform LABELS wine)
    unset(CMAKE_CROSSCOMPILING_EMULATOR)
endif()
