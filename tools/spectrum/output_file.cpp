#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "audio_input.h"

namespace spectrum {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Named(const std::string& path) { return path == "-" ? "standard output" : Quoted(path); }

// A file's identity: device and inode, links followed.
struct Identity {
    dev_t dev;
    ino_t ino;
    bool regular;
    bool operator==(const Identity& o) const { return dev == o.dev && ino == o.ino; }
};

std::optional<Identity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, S_ISREG(st.st_mode)};
}

std::optional<Identity> IdentityOf(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, S_ISREG(st.st_mode)};
}

// The name a file will have: links and "..", "." resolved as far as the path
// exists, so that two spellings of one new file compare equal.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.string();
}

bool IsAudio(const std::string& path) {
    try {
        AudioInput::Open(path);
        return true;
    } catch (const InputError&) {
        return false;
    }
}

// The process's file creation mask, which a temporary file made with mode
// 0600 does not apply by itself.
mode_t CreationMask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

void CheckOutputs(const std::vector<OutputTarget>& outputs, const std::vector<std::string>& inputs) {
    // The inputs' identities, standard input's for "-".
    std::map<std::pair<dev_t, ino_t>, const std::string*> ins;
    for (const std::string& input : inputs)
        if (const auto id = input == "-" ? IdentityOf(0) : IdentityOf(input)) ins.insert({{id->dev, id->ino}, &input});
    const auto input_of = [&](const Identity& id) -> const std::string* {
        const auto found = ins.find({id.dev, id.ino});
        return found == ins.end() ? nullptr : found->second;
    };
    // The text report goes to standard output unless an output does: either
    // way standard output must not be an input.
    if (const auto out = IdentityOf(1); out && out->regular)
        if (const std::string* input = input_of(*out))
            throw OutputConflict("standard output is the input file " + (*input == "-" ? "" : Quoted(*input) + " ") +
                                 "itself; writing to it would destroy the audio");
    const OutputTarget* to_stdout = nullptr;
    // Each output's identity where it exists and canonical name, to find two
    // outputs that are one file.
    std::map<std::pair<dev_t, ino_t>, const OutputTarget*> by_identity;
    std::map<std::string, const OutputTarget*> by_name;
    for (const OutputTarget& o : outputs) {
        if (o.path == "-") {
            if (to_stdout)
                throw OutputConflict(to_stdout->option + " and " + o.option +
                                     " cannot both go to standard output");
            to_stdout = &o;
            continue;
        }
        const std::optional<Identity> out = IdentityOf(o.path);
        if (out && input_of(*out))
            throw OutputConflict(o.option + " " + Quoted(o.path) + " is the input file itself; choose another name");
        const OutputTarget* earlier = nullptr;
        if (out) {
            const auto [at, added] = by_identity.insert({{out->dev, out->ino}, &o});
            if (!added) earlier = at->second;
        }
        if (!earlier) {
            const auto [at, added] = by_name.insert({Canonical(o.path), &o});
            if (!added) earlier = at->second;
        }
        if (earlier) throw OutputConflict(earlier->option + " and " + o.option + " both name " + Quoted(o.path));
        // An existing audio file is never overwritten: the option most likely
        // took the name of the file meant to be analysed.
        if (out && out->regular && IsAudio(o.path))
            throw OutputConflict(o.option + " took " + Quoted(o.path) +
                                 ", an audio file, as its output; the tool does not overwrite audio files "
                                 "(give the output a name of its own)");
    }
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    const auto fail = [&](int error) {
        throw std::runtime_error("cannot write " + Named(path_) + ": " + std::strerror(error));
    };
    if (path == "-") {
        stream_ = stdout;
        in_place_ = true;
        return;
    }
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) fail(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO cannot be replaced; it takes the bytes as they come.
        stream_ = std::fopen(path.c_str(), "wb");
        if (!stream_) fail(errno);
        in_place_ = true;
        return;
    }
    // Through a symbolic link the file it names is replaced, not the link.
    std::error_code ec;
    target_ = exists ? std::filesystem::canonical(path, ec).string() : path;
    if (ec) target_ = path;
    const std::filesystem::path target(target_);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    // A replaced file keeps its permissions; a new one gets the usual ones.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CreationMask());

    // A file without a name until it is complete: a process killed meanwhile
    // leaves nothing behind. Where the file system cannot, a named one.
    fd_ = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) {
        anonymous_ = true;
    } else {
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS) fail(errno);
        std::string name = (std::filesystem::path(dir) / ("." + target.filename().string() + ".XXXXXX")).string();
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) fail(errno);
        temp_ = name;
        if (fchmod(fd_, mode) != 0) {
            const int error = errno;
            Discard();
            fail(error);
        }
    }
    stream_ = fdopen(fd_, "wb");
    if (!stream_) {
        const int error = errno;
        Discard();
        fail(error);
    }
}

OutputFile::~OutputFile() {
    if (!done_) Discard();
}

void OutputFile::Discard() {
    done_ = true;
    if (stream_ && stream_ != stdout) std::fclose(stream_);
    else if (!stream_ && fd_ >= 0) close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

void OutputFile::Fail(const std::string& why) {
    Discard();
    throw std::runtime_error("cannot write " + Named(path_) + ": " + why);
}

void OutputFile::Commit() {
    const auto fail = [&](int error) { Fail(std::strerror(error ? error : EIO)); };
    errno = 0;
    if (stream_ == stdout) {
        done_ = true;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail(errno);
        return;
    }
    if (in_place_) {
        std::FILE* stream = stream_;
        stream_ = nullptr;
        done_ = true;
        const bool bad = std::ferror(stream) != 0;
        if (std::fclose(stream) != 0 || bad) fail(errno);
        return;
    }
    // Everything on the disk before the name is given, so that the name
    // never shows a file cut short, not even after a crash.
    if (std::fflush(stream_) != 0 || std::ferror(stream_) || fsync(fd_) != 0) fail(errno);
    if (anonymous_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const std::filesystem::path target(target_);
        const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
        for (unsigned attempt = 0; temp_.empty(); ++attempt) {
            const std::string name = (std::filesystem::path(dir) / ("." + target.filename().string() + "." +
                                                                     std::to_string(getpid()) + "." +
                                                                     std::to_string(attempt)))
                                         .string();
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp_ = name;
            else if (errno != EEXIST || attempt == 100)
                fail(errno);
        }
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    fd_ = -1;
    if (std::fclose(stream) != 0) fail(errno);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    temp_.clear();
    done_ = true;
}

void WriteText(const std::string& path, const std::string& text) {
    OutputFile out(path);
    if (std::fwrite(text.data(), 1, text.size(), out.Stream()) != text.size()) out.Fail(std::strerror(errno));
    out.Commit();
}

void FinishStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno ? errno : EIO));
}

}  // namespace spectrum
