# Install rules and the Debian package (cpack -G DEB).
#
#   cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#       -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
#   cmake --build build-package && (cd build-package && cpack -G DEB)
#
# scripts/check_package.sh builds it that way and checks it with lintian, appstreamcli and
# desktop-file-validate.
#
# Installed in a folder the user cannot write (/usr/bin), the program keeps its settings file,
# play list and working folders in the per-user data folder instead of beside the executable.
include(GNUInstallDirs)

set(BREVANTO_PACKAGE_NAME brevanto-di)
set(BREVANTO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${BREVANTO_PACKAGE_NAME})

# The program ships no libraries of its own: the installed binary finds Qt where the system
# keeps it, with no RUNPATH (qt_standard_project_setup() would give it $ORIGIN and ../lib).
set_target_properties(Brevanto_DI PROPERTIES INSTALL_RPATH "")
install(TARGETS Brevanto_DI RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack with CPACK_STRIP_FILES, cmake --install --strip) also drops the
# compiler's notes, as Debian's own packages do; the build folder keeps the symbols.
find_program(BREVANTO_STRIP NAMES ${CMAKE_STRIP} strip)
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${BREVANTO_STRIP}\" --remove-section=.comment
            --remove-section=.note --strip-unneeded
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Brevanto_DI\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${BREVANTO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${BREVANTO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/brevanto_di.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${BREVANTO_PACKAGE_NAME}.svg)
# The loopback stand-in and a sample play list, for rehearsing without the real server.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/di_server_standin.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${BREVANTO_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/tools/sample_playlist.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${BREVANTO_PACKAGE_NAME})

# The manual page and the changelog go in compressed, without name or time stamp in the gzip
# header, so the same sources give the same package.
find_program(BREVANTO_GZIP gzip REQUIRED)
set(BREVANTO_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
foreach(source docs/Brevanto_DI.1 packaging/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${BREVANTO_PACKAGING_DIR}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${BREVANTO_PACKAGING_DIR}/${name}
        COMMAND ${BREVANTO_GZIP} -9nf ${BREVANTO_PACKAGING_DIR}/${name}
        DEPENDS ${CMAKE_SOURCE_DIR}/${source}
        VERBATIM)
endforeach()
add_custom_target(brevanto_packaging_docs ALL
    DEPENDS ${BREVANTO_PACKAGING_DIR}/Brevanto_DI.1.gz ${BREVANTO_PACKAGING_DIR}/changelog.gz)

install(FILES ${BREVANTO_PACKAGING_DIR}/Brevanto_DI.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The repository's README is for developers (it starts ./scripts/run.sh): users get their own.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/README
              ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${BREVANTO_PACKAGING_DIR}/changelog.gz
        DESTINATION ${BREVANTO_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${BREVANTO_PACKAGE_NAME})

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
# are named here. The condensed face keeps the tool-button captions whole. "File, Event Logs..."
# opens the chosen logs through xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-extra, python3, xdg-utils")

# The same sources give the same package: every time stamp in it is the changelog's newest
# entry's, unless SOURCE_DATE_EPOCH is set already (as a package build sets it).
find_program(BREVANTO_PARSECHANGELOG dpkg-parsechangelog)
if(BREVANTO_PARSECHANGELOG)
    execute_process(
        COMMAND ${BREVANTO_PARSECHANGELOG} -l ${CMAKE_SOURCE_DIR}/packaging/changelog
            -S Timestamp
        OUTPUT_VARIABLE BREVANTO_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    set(BREVANTO_CPACK_CONFIG ${CMAKE_BINARY_DIR}/packaging/cpack_project_config.cmake)
    file(WRITE ${BREVANTO_CPACK_CONFIG}
         "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
         "    set(ENV{SOURCE_DATE_EPOCH} ${BREVANTO_SOURCE_DATE_EPOCH})\n"
         "endif()\n")
    set(CPACK_PROJECT_CONFIG_FILE ${BREVANTO_CPACK_CONFIG})
endif()

include(CPack)
