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

    # The agent's thumbnail scaler is plain C++ with SSE2 and AVX2 kernels: the Windows build
    # of its tests (the agent itself is built for Linux only so far) shows that mingw-w64
    # compiles and runs every kernel as on Linux.
    noru_add_test(screen_scale_test
        SOURCES ${CMAKE_SOURCE_DIR}/tests/agent/screen/thumbnail_test.cpp
            ${CMAKE_SOURCE_DIR}/agent/screen/thumbnail.cpp
        LABELS wine)
    target_include_directories(screen_scale_test PRIVATE ${CMAKE_SOURCE_DIR}/agent
        ${CMAKE_SOURCE_DIR}/tests/agent/screen)
    # Self-contained, as every Windows binary here (noru_platform gives the others this).
    target_link_options(screen_scale_test PRIVATE -static -static-libgcc -static-libstdc++)
    # As in agent/screen: the kernels are optimised in every build type.
    set_source_files_properties(${CMAKE_SOURCE_DIR}/agent/screen/thumbnail.cpp PROPERTIES
        COMPILE_OPTIONS "$<$<OR:$<CONFIG:Debug>,$<CONFIG:>>:-O2>")
    set(_key_labels wine)
else()
    set(_key_labels unit)
endif()

noru_add_test(platform_key_names_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_names_test.cpp
    LIBS noru_platform LABELS ${_key_labels})
target_include_directories(platform_key_names_test PRIVATE ${CMAKE_SOURCE_DIR}/platform)
