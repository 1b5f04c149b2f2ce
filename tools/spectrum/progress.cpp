/*
 * Turns running totals of files and bytes into one terminal line that is redrawn in place. Worker
 * threads add to atomic counters and then try to draw; the mutex guards only the terminal and the
 * drawing state, so an update that skips drawing still counts in the next line.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace spectrum {
namespace {

using Clock = std::chrono::steady_clock;

// Work shorter than this gets no line at all; a drawn line is redrawn at most
// this often.
constexpr std::chrono::milliseconds kDelay{1000}, kInterval{200};

std::string Bytes(double n) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    // Steps are of 1000, not 1024, and stop at TB: 1536000 becomes 1.536 after two steps and
    // prints as "1.5 MB".
    while (n >= 1000 && u < 4) {
        n /= 1000;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u ? "%.1f %s" : "%.0f %s", n, units[u]);
    return text;
}

std::string TimeText(double seconds) {
    // Rounds to whole seconds before splitting, so 59.6 gives "1:00" and 3725.4 gives "1:02:05".
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(std::uint64_t files, std::uint64_t bytes, bool shown)
    : files_(files), bytes_(bytes), shown_(shown), start_(Clock::now()) {}

Progress::~Progress() { Clear(); }

bool Progress::Wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

void Progress::Read(std::uint64_t bytes) {
    bytes_done_ += bytes;
    Draw();
}

void Progress::FileDone(std::uint64_t rest) {
    bytes_done_ += rest;
    ++files_done_;
    Draw();
}

void Progress::Clear() {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(draw_);
    if (drawn_) std::fputs("\r\033[K", stderr);
    // With this false, the next Draw skips the kInterval wait and restores the line at once.
    drawn_ = false;
    last_ = {};
}

void Progress::Draw() {
    if (!shown_) return;
    const auto now = Clock::now();
    if (now - start_ < kDelay) return;
    // A thread that finds another one drawing returns instead of waiting, so progress never stalls
    // the work.
    std::unique_lock<std::mutex> lock(draw_, std::try_to_lock);
    if (!lock.owns_lock() || (drawn_ && now - last_ < kInterval)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double done = static_cast<double>(bytes_done_.load());
    const double total = static_cast<double>(bytes_);
    std::string line = std::to_string(files_done_.load()) + " of " + std::to_string(files_) + " files, " +
                       Bytes(done) + " of " + Bytes(total) + ", " + TimeText(elapsed) + " elapsed";
    // Assumes the average rate so far holds: 200 of 800 bytes in 10 s leaves 10 * 600 / 200 = 30
    // s. The guards avoid dividing by zero and a negative time.
    if (done > 0 && total > done) line += ", " + TimeText(elapsed * (total - done) / done) + " left";
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace spectrum
