// The files the spectrum tool writes. Each appears whole or not at all: it is
// written to a temporary file beside the target and renamed over it only once
// complete, flushed and closed without error. None replaces the input or an
// audio file: the outputs are checked against them before any work starts.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace spectrum {

// An output that would destroy a file or collide with another output: a usage
// error, reported before anything is read or written.
class OutputConflict : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One output option and the name it took ("-": standard output).
struct OutputTarget {
    std::string option;  // e.g. "--json"
    std::string path;
};

// Throws OutputConflict when an output is the input itself (the same file
// after following links, standard input's too), an existing file that is
// audio (one the tool's decoders open), the same file as another output, or
// the second output to go to standard output. `inputs` are the files
// analysed, "-" for standard input.
void CheckOutputs(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs);

// An output being written. "-" is standard output; a device or FIFO is
// written in place; any other name gets a temporary file in the folder of the
// file it names (through symbolic links), which Commit() renames over it. An
// OutputFile destroyed without Commit() leaves the target as it was and no
// temporary file behind.
class OutputFile {
public:
    // Throws std::runtime_error naming the file when it cannot be created.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* Stream() const { return stream_; }

    // Flushes, closes and puts the file in place. Throws std::runtime_error
    // naming the file on any error, the target then as it was.
    void Commit();

    // Discards the output and throws std::runtime_error naming the file,
    // with `why` as the cause.
    [[noreturn]] void Fail(const std::string& why);

private:
    void Discard();

    std::string path_;    // as given
    std::string target_;  // the file renamed over (links followed)
    std::string temp_;    // the temporary file's name, once it has one
    std::FILE* stream_ = nullptr;
    int fd_ = -1;
    bool in_place_ = false;  // standard output, a device or a FIFO
    bool anonymous_ = false; // an O_TMPFILE file, named only on Commit()
    bool done_ = false;
};

// Writes `text` to `path` ("-": standard output) through an OutputFile.
void WriteText(const std::string& path, const std::string& text);

// Flushes standard output and checks that everything written to it arrived;
// throws std::runtime_error when it did not (a full disk, a closed pipe).
void FinishStandardOutput();

}  // namespace spectrum
