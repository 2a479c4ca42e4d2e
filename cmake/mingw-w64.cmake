# Cross-compiling for 64-bit Windows with Debian's mingw-w64, posix thread model (Qt and
# std::thread need it). Used for Qt itself (scripts/build_qt_windows.sh) and for the program
# (the windows preset).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BREVANTO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BREVANTO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BREVANTO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BREVANTO_MINGW_TRIPLET}-windres)

# Headers, libraries and packages come from the target's root (and the Qt prefix the caller
# adds to CMAKE_PREFIX_PATH); programs such as moc and rcc come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BREVANTO_MINGW_TRIPLET})
# The Qt for Windows prefix (scripts/build_qt_windows.sh prints it); the environment's
# BREVANTO_QT_WINDOWS is the default so that a preset needs no machine-specific path.
if(NOT BREVANTO_QT_WINDOWS AND DEFINED ENV{BREVANTO_QT_WINDOWS})
    set(BREVANTO_QT_WINDOWS "$ENV{BREVANTO_QT_WINDOWS}")
endif()
if(BREVANTO_QT_WINDOWS)
    set(BREVANTO_QT_WINDOWS "${BREVANTO_QT_WINDOWS}" CACHE PATH "Qt for Windows prefix")
    list(APPEND CMAKE_FIND_ROOT_PATH "${BREVANTO_QT_WINDOWS}")
    list(APPEND CMAKE_PREFIX_PATH "${BREVANTO_QT_WINDOWS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
