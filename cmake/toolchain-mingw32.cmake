# Cross build for 32-bit Windows with mingw-w64 (i686), tested under Wine:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
#
# The posix thread model of the cross compiler is used, so that the standard
# thread library is complete; its runtime (winpthread), libgcc and libstdc++
# are linked statically into every DLL and program, so nothing beyond the
# system DLLs and the six host DLLs is needed at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CG_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${CG_MINGW_PREFIX}-gcc-posix ${CG_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${CG_MINGW_PREFIX}-g++-posix ${CG_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${CG_MINGW_PREFIX}-windres)
find_program(CMAKE_AR NAMES ${CG_MINGW_PREFIX}-gcc-ar-posix ${CG_MINGW_PREFIX}-ar)
find_program(CMAKE_RANLIB NAMES ${CG_MINGW_PREFIX}-gcc-ranlib-posix ${CG_MINGW_PREFIX}-ranlib)

# Only the cross environment is searched for libraries and headers; the host's
# /usr/include never reaches the cross compiler. Header-only and source
# packages of the build machine are brought in one by one (cmake/win32).
set(CMAKE_FIND_ROOT_PATH /usr/${CG_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: -static makes the linker take the archives of libgcc,
# libstdc++ and winpthread; import libraries of system and host DLLs are still
# imports.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Module-definition files, the cross build's packages and the Wine runner are
# set up right after project() (cmake/win32/CrossBuild.cmake).
set(CMAKE_PROJECT_cgtitle_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/win32/CrossBuild.cmake)
