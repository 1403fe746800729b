# Settings of the Windows build (cmake/toolchain-mingw64.cmake): one self-contained DLL and
# self-contained tools, run here under Wine.

# -static-libgcc -static-libstdc++ alone still leaves an import of libwinpthread-1.dll.
add_link_options(-static)

# Wine runs the tools, the tests and the moduleinfo step in a prefix of this build's own.
set(BREVANEQZ_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix for the Windows tools and tests")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${BREVANEQZ_WINEPREFIX} WINEDEBUG=-all ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# An SDK source includes <Windows.h>; mingw-w64 spells it windows.h.
set(BREVANEQZ_WINDOWS_H_SHIM "${CMAKE_CURRENT_LIST_DIR}/mingw-shim")
