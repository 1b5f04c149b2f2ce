// The DLL's entry function. Loading and unloading run only the C runtime's own
// start-up and shut-down; the library has nothing to set up, so every
// notification (process or thread, attach or detach) simply reports success.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
