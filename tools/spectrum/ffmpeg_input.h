// Audio input through FFmpeg's libavformat and libavcodec, for what libsndfile
// does not read: AAC and ALAC in MP4/M4A, Opus and Vorbis in MP4, Matroska or
// WebM, WMA, AC-3 and E-AC-3 (alone or in WAV), G.722, GSM, 64-bit integer
// PCM, the audio of a video file and more. The first audio stream of the file
// is decoded, in blocks like every input; its length is the number of frames
// its decoder delivers, counted in a pass of its own before the analysis,
// since most containers only estimate it.
#pragma once

#include <memory>
#include <string>

#include "audio_input.h"

namespace spectrum {

// Opens the file on descriptor `fd` (a regular file: a pipe is copied to one
// first). `path` is the name the user gave ("-": standard input), for messages
// and for the formats FFmpeg recognises by their extension only (raw G.722).
// The descriptor stays the caller's: the input keeps a duplicate of its own.
//
// Returns nullptr when FFmpeg finds no audio it decodes there: an unknown
// format, no audio stream, no decoder for it, or a stream none of whose
// packets decode. Throws InputError when it does find such audio but cannot
// use it (no sample rate, the channels changing midway, a read error).
//
// `stream` picks the audio stream that a decoder takes (0 the first); where
// there is no such stream the first is read, and the format's `streams` says
// how many there are.
std::unique_ptr<AudioInput> OpenWithFfmpeg(int fd, const std::string& path, unsigned stream);

}  // namespace spectrum
