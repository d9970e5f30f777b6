# The Windows libraries cross-built by tools/build_windows_deps.sh, for a mingw-w64 build
# (after cmake/toolchain-mingw64.cmake). Give the prefix the script printed:
#   -DNORU_WINDEPS_PREFIX=<prefix>   (or the environment variable of the same name)
# and include(windows_deps) after project(). Then find_package(Qt5 ...),
# find_package(nlohmann_json) and pkg_check_modules(... libturbojpeg / portaudio-2.0 /
# libsodium / libcurl) find the Windows builds, and never the build machine's own.
#
# A project that does not include it gets it from the command line:
#   -DCMAKE_PROJECT_INCLUDE=<repo>/cmake/windows_deps.cmake
#
# noru_windeps_runtime(<target> <folder>) adds a target that copies what the programs need
# at run time (the DLLs, the Qt plugins they load, the compiler's runtime) into <folder>.
include_guard(GLOBAL)

if(NOT NORU_WINDEPS_PREFIX AND DEFINED ENV{NORU_WINDEPS_PREFIX})
    set(NORU_WINDEPS_PREFIX "$ENV{NORU_WINDEPS_PREFIX}")
endif()
set(NORU_WINDEPS_PREFIX "${NORU_WINDEPS_PREFIX}" CACHE PATH
    "Prefix made by tools/build_windows_deps.sh")
if(NOT EXISTS "${NORU_WINDEPS_PREFIX}/windeps.txt")
    message(FATAL_ERROR "NORU_WINDEPS_PREFIX='${NORU_WINDEPS_PREFIX}' is not a prefix made by "
        "tools/build_windows_deps.sh (run it; it prints the prefix)")
endif()

# The prefix is a root of its own: the toolchain searches libraries and headers only below
# roots, and packages only there too, so a host package can never stand in for a missing one.
list(APPEND CMAKE_FIND_ROOT_PATH "${NORU_WINDEPS_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${NORU_WINDEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the prefix's files (nlohmann-json puts its file in share/).
set(ENV{PKG_CONFIG_LIBDIR} "${NORU_WINDEPS_PREFIX}/lib/pkgconfig:${NORU_WINDEPS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

function(noru_windeps_runtime target folder)
    set(p "${NORU_WINDEPS_PREFIX}")
    set(dlls
        Qt5Core Qt5Gui Qt5Widgets Qt5Network Qt5Concurrent Qt5Multimedia Qt5MultimediaWidgets Qt5Test
        libturbojpeg libportaudio-2 libsodium-23 libcurl-4)
    list(TRANSFORM dlls PREPEND "${p}/bin/")
    list(TRANSFORM dlls APPEND ".dll")
    # The compiler's own runtime, wherever this compiler keeps it.
    foreach(rt libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${rt}
            OUTPUT_VARIABLE rt_path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${rt_path}" OR NOT EXISTS "${rt_path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${rt} is")
        endif()
        list(APPEND dlls "${rt_path}")
    endforeach()
    # Qt looks for its plugins in these folders beside the program.
    set(plugins
        platforms/qwindows.dll styles/qwindowsvistastyle.dll
        imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll
        audio/qtaudio_windows.dll mediaservice/dsengine.dll mediaservice/qtmedia_audioengine.dll
        mediaservice/wmfengine.dll)
    set(commands)
    foreach(plugin IN LISTS plugins)
        get_filename_component(sub "${plugin}" DIRECTORY)
        list(APPEND commands
            COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}/${sub}"
            COMMAND ${CMAKE_COMMAND} -E copy_if_different "${p}/plugins/${plugin}" "${folder}/${sub}/")
    endforeach()
    add_custom_target(${target} ALL
        COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} "${folder}/"
        ${commands}
        COMMENT "Copying the Windows runtime into ${folder}"
        VERBATIM)
endfunction()
