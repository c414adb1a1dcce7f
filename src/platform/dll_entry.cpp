// The library's entry function: the module keeps no per-process or
// per-thread state, so every notification is answered with success.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
