# Install rules and the Debian package (cpack -G DEB).
#
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-release && (cd build-release && cpack -G DEB)
#
# Installed in a folder the user cannot write (/usr/bin), the program keeps its settings file,
# play list and working folders in the per-user data folder instead of beside the executable.
include(GNUInstallDirs)

set(BREVANTO_PACKAGE_NAME brevanto-di)

install(TARGETS Brevanto_DI RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/brevanto-di.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/brevanto-di.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/brevanto_di.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${BREVANTO_PACKAGE_NAME}.svg)
# The loopback stand-in and a sample play list, for rehearsing without the real server.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/di_server_standin.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${BREVANTO_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/tools/sample_playlist.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${BREVANTO_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${BREVANTO_PACKAGE_NAME})

set(CPACK_PACKAGE_NAME ${BREVANTO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${BREVANTO_PRODUCT_NAME}")
set(CPACK_PACKAGE_CONTACT "${BREVANTO_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Replays election command lines to an election server over TCP")
set(CPACK_PACKAGE_DESCRIPTION
    "${BREVANTO_FILE_DESCRIPTION}.
It reads a play list of election command lines and sends them to the
server over TCP, one line per tick, optionally waiting for the server's
acknowledgement, and keeps daily event logs. A loopback stand-in for the
server and a sample play list are in /usr/share/brevanto-di.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${BREVANTO_PACKAGE_NAME})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${BREVANTO_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brevanto DI maintainers <maintainers@brevanto-di.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the Qt, ICU and C++ runtime libraries the program links against; the
# SVG image plug-in (icons) is loaded at run time and the fonts are read by name, so those two
# are named here. The condensed face keeps the tool-button captions whole.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-extra, python3")

include(CPack)
