/*
 * Shows errors in captioned boxes; the fatal path shows its box before it ends the process.
 */
#include "report.h"

#include <cstdlib>

#include "message_box.h"
#include "messages.h"

namespace wavefft {

// Lookup before :: ignores variables, so the parameter does not hide the namespace text.
void ShowWaveError(const char* text) { ShowErrorBox(text, text::kWaveCaption); }

void ShowFftError(const char* text) { ShowErrorBox(text, text::kFftCaption); }

void FatalFftError(const char* text) {
    ShowFftError(text);
    std::exit(1);
}

void RequireArray(const void* pointer) {
    if (pointer == nullptr) FatalFftError(text::kBadArrays);
}

}  // namespace wavefft
