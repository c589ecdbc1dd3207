# Cross toolchain for 64-bit Windows with Debian's MinGW-w64 compilers of the
# posix thread model (g++-mingw-w64-x86-64-posix: std::thread, std::jthread and
# std::mutex work). Programs are linked statically (libgcc, libstdc++,
# winpthread), so an .exe runs from any folder with no DLL beside it.
# Libraries built by scripts/windows-libs.sh are found through
# VANTIRO_WIN_PREFIXES, a list of install folders that the script writes into
# build-win/third_party/prefixes.cmake (pass it with `cmake -C`): their
# headers, libraries, CMake packages and pkg-config files, and nothing of the
# build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# Windows 10 is the oldest system the program is for.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake")

# Passed on to the try_compile projects of feature checks.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTIRO_WIN_PREFIXES)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${VANTIRO_WIN_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cross-built libraries' files; --static adds what
# each one needs from Windows (ws2_32, crypt32, ...).
set(_vantiro_pc "")
foreach(_prefix IN LISTS VANTIRO_WIN_PREFIXES)
  foreach(_dir lib/pkgconfig share/pkgconfig)
    if(IS_DIRECTORY "${_prefix}/${_dir}")
      list(APPEND _vantiro_pc "${_prefix}/${_dir}")
    endif()
  endforeach()
endforeach()
string(REPLACE ";" ":" _vantiro_pc "${_vantiro_pc}")
set(ENV{PKG_CONFIG_LIBDIR} "${_vantiro_pc}")
unset(ENV{PKG_CONFIG_PATH})
set(PKG_CONFIG_EXECUTABLE pkg-config CACHE FILEPATH "pkg-config")
set(PKG_CONFIG_ARGN --static CACHE STRING "arguments for pkg-config")
