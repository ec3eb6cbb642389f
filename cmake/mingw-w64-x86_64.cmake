# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (GCC, posix threads).
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=$HOME/.cache/orvekdata/qt-6.4.2-mingw64 -DQT_HOST_PATH=/usr ...
#
# Libraries, headers and CMake packages are taken only from the MinGW root and from the
# prefixes the caller names (CMAKE_PREFIX_PATH, CMAKE_FIND_ROOT_PATH); programs that run
# during the build (moc, pkg-config, perl) are the host's.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVEK_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need winpthreads; the win32 one lacks them.
set(CMAKE_C_COMPILER ${ORVEK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVEK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVEK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ORVEK_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVEK_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# A prefix outside the roots would be ignored in ONLY mode, so each one becomes a root of
# its own. try_compile projects read this file again without the caller's cache, hence the
# forwarding.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_PREFIX_PATH)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ORVEK_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt adds QT_HOST_PATH to the roots itself while it looks for its host tools' packages.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not answer with the host's .pc files.
set(_orvek_pc_dirs "")
foreach(_root IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND _orvek_pc_dirs ${_root}/lib/pkgconfig ${_root}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" _orvek_pc_dirs "${_orvek_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_orvek_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
unset(_orvek_pc_dirs)
unset(_root)
