# Windows-only platform tests (run under Wine): what the portable tests cannot show.
if(WIN32)
    add_executable(noru_winchild win_child.cpp)
    target_link_libraries(noru_winchild PRIVATE noru_platform)
    noru_warnings(noru_winchild)

    noru_add_test(platform_win_test SOURCES win_platform_test.cpp platform_test_util.cpp
        LIBS noru_platform LABELS wine)
    add_dependencies(platform_win_test noru_winchild noru_pchild)
endif()
