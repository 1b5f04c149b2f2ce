// Error reporting shared by the transforms and the wave readers.
#pragma once

namespace wavefft {

// Shows text in an error box captioned "Wave - Fehler!"; returns once closed.
void ShowWaveError(const char* text);

// Shows text in an error box captioned "FFT - Fehler!"; returns once closed.
void ShowFftError(const char* text);

// The fatal report: ShowFftError(text), then exit(1). Never returns.
[[noreturn]] void FatalFftError(const char* text);

// Returns if pointer is not null; otherwise a fatal report.
void RequireArray(const void* pointer);

}  // namespace wavefft
