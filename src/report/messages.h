// The library's message texts and box captions, stored as code page 1252 bytes
// (ö = \xF6, ü = \xFC) exactly as the ANSI message box shows them.
#pragma once

namespace wavefft::text {

inline constexpr char kWaveCaption[] = "Wave - Fehler!";
inline constexpr char kFftCaption[] = "FFT - Fehler!";

inline constexpr char kCannotOpen[] = "Datei konnte nicht ge\xF6" "ffnet werden.";
inline constexpr char kNotRiff[] = "Format der Wavedatei stimmt nicht.";
inline constexpr char kNotWave[] = "Dateiformat ist nicht Wave.";
inline constexpr char kBadFormatChunk[] = "Formatblock der Datei fehlerhaft!";
inline constexpr char kCompressed[] = "Die Datei liegt in einem komprimierten Format vor.";
inline constexpr char kNoDataChunk[] = "Datenbereich in der Datei konnte nicht gefunden werden.";

// printf format: takes NumSamples as unsigned; the line feed belongs to the text.
inline constexpr char kBadNumSamples[] = "NumSamples=%u ist keine g\xFC" "ltige Anzahl\n";
inline constexpr char kBadArrays[] = "Fehlerhafte Werte \xFC" "bergeben.";

}  // namespace wavefft::text
