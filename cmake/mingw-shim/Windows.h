// Some SDK sources include <Windows.h>; mingw-w64 names the header windows.h, and this file
// system tells the two apart.
#include <windows.h>
