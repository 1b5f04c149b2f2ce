// The platform's modal error box: text and caption as code page 1252 strings,
// one OK button, the error icon. Returns when the user has closed it.
#pragma once

namespace wavefft {

void ShowErrorBox(const char* text, const char* caption);

}  // namespace wavefft
