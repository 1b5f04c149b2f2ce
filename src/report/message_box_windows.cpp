// Windows: the real ANSI message box, without an owner window.
#include <windows.h>

#include "message_box.h"

namespace wavefft {

void ShowErrorBox(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

}  // namespace wavefft
