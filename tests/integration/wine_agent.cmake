# The Windows tree: the agent under Wine (X11 driver, private Xvfb) against a Linux build of the
# console simulator, which tools/test_windows.sh makes in <build>/host and names here.
set(NORU_HOST_CONSOLE_SIM "${CMAKE_BINARY_DIR}/host/bin/console_sim" CACHE FILEPATH
    "The Linux console_sim the agent's Wine test talks to")
add_test(NAME agent_wine_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/agent_wine_test.sh ${NORU_WINE}
        $<TARGET_FILE_DIR:Norudesk> ${NORU_HOST_CONSOLE_SIM})
set_tests_properties(agent_wine_test PROPERTIES LABELS wine TIMEOUT 300)
