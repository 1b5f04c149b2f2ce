// The progress line of a long run: on standard error, only when it is a
// terminal, and only once the work has taken about a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace spectrum {

class Progress {
public:
    // `files` inputs of `bytes` bytes in all; `shown` false draws nothing
    // (--quiet, or standard error not a terminal: see Wanted).
    Progress(std::uint64_t files, std::uint64_t bytes, bool shown);
    ~Progress();  // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Whether a progress line belongs on standard error at all.
    static bool Wanted(bool quiet);

    // `bytes` more of the inputs read (any thread).
    void Read(std::uint64_t bytes);
    // One more input done, `rest` of its bytes not counted by Read (any thread).
    void FileDone(std::uint64_t rest);

    // Takes the line off the terminal before other text goes to standard error
    // or output; the next update draws it again.
    void Clear();

private:
    void Draw();

    const std::uint64_t files_, bytes_;
    const bool shown_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<std::uint64_t> files_done_{0}, bytes_done_{0};
    std::mutex draw_;
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
};

}  // namespace spectrum
