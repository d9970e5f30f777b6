# The Windows tree: the agent under Wine (X11 driver, private Xvfb) against a Linux build of the
# console simulator, which tools/test_windows.sh makes in <build>/host and names here.
set(NORU_HOST_CONSOLE_SIM "${CMAKE_BINARY_DIR}/host/bin/console_sim" CACHE FILEPATH
    "The Linux console_sim the agent's Wine test talks to")
add_test(NAME agent_wine_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/agent_wine_test.sh ${NORU_WINE}
        $<TARGET_FILE_DIR:Norudesk> ${NORU_HOST_CONSOLE_SIM} $<TARGET_FILE:noru_hook_probe>)
# The uninstall and watchdog tests end programs by the product's image names.
set_tests_properties(agent_wine_test PROPERTIES LABELS wine TIMEOUT 420
    RESOURCE_LOCK product_images)
# The distributable zip, built from this tree's programs (its shortcut is written under Wine).
add_test(NAME package_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(package_test PROPERTIES LABELS wine TIMEOUT 300)
# Another program's low-level hooks, which see what the agent's input lock lets through.
add_executable(noru_hook_probe hook_probe.cpp)
set_target_properties(noru_hook_probe PROPERTIES AUTOMOC OFF)
noru_warnings(noru_hook_probe)
# The shipped zip installed under Wine, then the installed watchdog and agent at "logon".
add_test(NAME install_wine_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_wine_test.sh ${NORU_WINE} ${CMAKE_SOURCE_DIR}
        ${CMAKE_BINARY_DIR} ${NORU_HOST_CONSOLE_SIM})
set_tests_properties(install_wine_test PROPERTIES LABELS wine TIMEOUT 400
    RESOURCE_LOCK product_images)
# The media tools of the Windows libraries' prefix under Wine, alone and started by the agent
# (its own network and PID namespaces: root, else skipped).
add_test(NAME media_wine_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/media_wine_test.sh ${NORU_WINE}
        $<TARGET_FILE_DIR:Norudesk> ${NORU_HOST_CONSOLE_SIM} ${NORU_WINDEPS_PREFIX})
set_tests_properties(media_wine_test PROPERTIES LABELS wine TIMEOUT 420 SKIP_RETURN_CODE 77)
# The agent with the real mpv.exe, ffmpeg.exe and ffplay.exe of the libraries' prefix: the
# teacher's screen and the synchronized player, read back through mpv's own pipe (root: its
# network and PID namespaces; skipped without).
add_executable(noru_mpv_ask mpv_ask.cpp)
set_target_properties(noru_mpv_ask PROPERTIES AUTOMOC OFF)
noru_warnings(noru_mpv_ask)
add_test(NAME mpv_wine_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/mpv_wine_test.sh ${NORU_WINE}
        $<TARGET_FILE_DIR:Norudesk> ${NORU_HOST_CONSOLE_SIM} $<TARGET_FILE:noru_mpv_ask>
        ${NORU_WINDEPS_PREFIX})
set_tests_properties(mpv_wine_test PROPERTIES LABELS "wine;netns" TIMEOUT 400
    SKIP_RETURN_CODE 77)
