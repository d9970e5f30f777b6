include_guard(GLOBAL)
option(NORU_WERROR "Treat warnings as errors" OFF)
function(noru_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    # The locking annotations (agent/core/thread_annotations.h) are checked by clang's
    # analysis; the fuzz build is a clang build with NORU_WERROR, so a violation fails it.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${target} PRIVATE -Wthread-safety)
    endif()
    if(NORU_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
