// wavefft-spectrum: the spectrum of audio files, their strongest peaks, and on
// request plots, spectrograms and the numbers for scripts. Audio comes in
// through libsndfile and FFmpeg; every transform is the library's FftDouble.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "batch.h"
#include "options.h"
#include "output_file.h"

namespace {

constexpr const char* kProgram = "wavefft-spectrum";

void PrintUsage(const CLI::App& app, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%sRun '%s --help' for the options.\n", kProgram, message.c_str(),
                 CLI::Formatter().make_usage(&app, kProgram).c_str(), kProgram);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    app.name(kProgram);
    spectrum::Options options;
    try {
        options = spectrum::ParseOptions(app, argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        PrintUsage(app, e.what());
        return 2;
    } catch (const spectrum::UsageError& e) {
        PrintUsage(app, e.what());
        return 2;
    }
    try {
        const auto inputs = spectrum::ExpandInputs(options.files, options.recursive, options.skip_non_audio);
        const spectrum::BatchResult result = spectrum::RunBatch(options, inputs);
        if (result.status == 2) {
            PrintUsage(app, result.usage_error);
            return 2;
        }
        // What standard output did not take is an error too, found at the
        // latest when it is closed.
        spectrum::FinishStandardOutput();
        if (std::fclose(stdout) != 0)
            throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
        return result.status;
    } catch (const spectrum::UsageError& e) {
        PrintUsage(app, e.what());
        return 2;
    } catch (const spectrum::OutputConflict& e) {
        PrintUsage(app, e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
}
