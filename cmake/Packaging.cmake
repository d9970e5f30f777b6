# The Debian package (cpack -G DEB): the programs in /usr/lib/norudesk, which is the agent's
# resource folder (its executable's folder), with img/ and the settings file reached from
# there through links; the watchdog started in every desktop session by an XDG autostart
# entry; a menu entry and the icon.
include_guard(GLOBAL)

set(NORU_DEB_NAME norudesk)
set(NORU_DEB_RELEASE 1)
set(NORU_DEB_VERSION ${PROJECT_VERSION}-${NORU_DEB_RELEASE})
set(NORU_DEB_MAINTAINER "Norudesk developers <packages@norudesk.example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(_appdir lib/norudesk)
set(_share share/norudesk)
set(_src ${CMAKE_SOURCE_DIR}/packaging/linux)
set(_gen ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS Norudesk Norustart noru_admin_hash RUNTIME DESTINATION ${_appdir})
# The clip player module, loaded from modules/ beside the agent at the first clip (not in
# the folder itself: a shared object there makes the package run ldconfig).
install(TARGETS noru_clip_player LIBRARY DESTINATION ${_appdir}/modules)
install(PROGRAMS ${_src}/norudesk-session DESTINATION ${_appdir})
# The pictures are data: they live under share/, and the agent finds them through the link.
get_target_property(_pictures noru_img NORU_PICTURES)
foreach(pic IN LISTS _pictures)
    get_filename_component(_sub ${pic} DIRECTORY)
    install(FILES ${CMAKE_SOURCE_DIR}/agent/img/${pic} DESTINATION ${_share}/img/${_sub})
endforeach()
# What the school sets at install time is configuration, kept (and preserved on upgrades) in /etc.
install(FILES ${CMAKE_SOURCE_DIR}/agent/core/norudesk_settings.json DESTINATION /etc/norudesk)
install(FILES ${_src}/norudesk-autostart.desktop DESTINATION /etc/xdg/autostart
    RENAME norudesk.desktop)
install(FILES ${_src}/norudesk.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/agent/img/NORU.png DESTINATION share/icons/hicolor/256x256/apps
    RENAME norudesk.png)
install(CODE "
    set(_d \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_appdir}\")
    file(MAKE_DIRECTORY \"\${_d}\")
    file(CREATE_LINK ../../${_share}/img \"\${_d}/img\" SYMBOLIC)
    file(CREATE_LINK /etc/norudesk/norudesk_settings.json \"\${_d}/norudesk_settings.json\" SYMBOLIC)
")

# Debian's documentation files: the copyright and a changelog, compressed as policy asks
# (gzip -9n: no name or time stamp inside).
string(TIMESTAMP NORU_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_src}/changelog.Debian.in ${_gen}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${_gen}/changelog.Debian RESULT_VARIABLE _gz)
if(NOT _gz EQUAL 0)
    message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()
install(FILES ${_gen}/changelog.Debian.gz ${_src}/copyright DESTINATION share/doc/${NORU_DEB_NAME})

# Every file under /etc is a conffile: dpkg keeps the school's edits on upgrade.
file(WRITE ${_gen}/conffiles "/etc/norudesk/norudesk_settings.json\n/etc/xdg/autostart/norudesk.desktop\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NORU_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "classroom agent for the student computers of a lab")
# CPack puts the summary in front as the synopsis.
set(CPACK_PACKAGE_DESCRIPTION "Norudesk runs in every student's desktop session: it finds the teacher's
console on the local network and carries out its commands (screen
thumbnails, remote view and control, screen and input lock, notices, chat,
file transfer, power actions).
.
The watchdog Norustart starts the agent in each desktop session through an
XDG autostart entry and restarts it whenever it exits.")
set(CPACK_DEBIAN_PACKAGE_NAME ${NORU_DEB_NAME})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NORU_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NORU_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://norudesk.example.org/")
# The libraries come from dpkg-shlibdeps; the rest is what the agent loads or runs by name:
# Qt's media plugins (exam clips, playback), PortAudio and libcurl (loaded at their first use,
# so not linked), the media programs, the window tool.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt5multimedia5-plugins, libportaudio2, libcurl4, ffmpeg, mpv, wmctrl")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-dejavu-core, fonts-noto-color-emoji, pulseaudio-utils, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_gen}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
