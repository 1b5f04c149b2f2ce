/*
 * Runs the tool over a list of inputs and gathers what they yield. ExpandInputs turns arguments
 * into inputs; RunBatch then settles and checks every output name, opens the shared files, and
 * sends the inputs through a pipeline that analyses several at once but emits results one by one
 * in input order. Plots over all inputs, the commits and the summary follow once the pipeline has
 * ended. The counters and shared streams have no lock, as they are used only in the pipeline's
 * serial stages or outside it.
 */
#include "batch.h"

#include <sys/stat.h>

#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "batch_plots.h"
#include "export.h"
#include "output_file.h"
#include "text_report.h"

namespace spectrum {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "wavefft-spectrum";

std::uint64_t SizeOf(const std::string& path) {
    struct stat st {};
    // Standard input, a pipe or a missing file counts as 0 bytes; RunBatch uses sizes only for
    // progress.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The files of a folder, sorted, with --recursive those of its subfolders;
// a folder that cannot be listed is an input of its own, which fails.
void AddFolder(const std::string& folder, bool recursive, std::vector<Input>& inputs) {
    std::vector<std::string> found;
    std::error_code ec;
    const auto add = [&](const fs::directory_entry& entry) {
        // An error code of its own, so that one entry that cannot be examined is left out without
        // ending the walk, which stops on ec.
        std::error_code e;
        if (entry.is_regular_file(e)) found.push_back(entry.path().string());
    };
    if (recursive) {
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            add(*it);
    } else {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) add(*it);
    }
    // An error partway through also lands here: the files found so far are dropped and the folder
    // alone stands for them.
    if (ec) {
        inputs.push_back({folder, false, 0});
        return;
    }
    // Directory iteration has no defined order; sorting makes the order of the outputs repeatable.
    std::sort(found.begin(), found.end());
    for (std::string& path : found) {
        // Taken before the push, because the braces are evaluated from left to right and the path
        // would already be moved from.
        const std::uint64_t bytes = SizeOf(path);
        inputs.push_back({std::move(path), true, bytes});
    }
}

// A CSV field: quoted where it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        // A quote inside is doubled: a"b,c becomes "a""b,c".
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// An input's CSV document with a first column naming it; the header only
// for the first.
std::string WithFileColumn(const std::string& csv, const std::string& file, bool header) {
    std::string out;
    const std::string field = CsvField(file) + ',';
    // Splits at each line feed, so the document must have none inside a quoted field. For a.wav, a
    // row 1,2 becomes a.wav,1,2; a last row without a line feed gains one.
    std::size_t line = 0;
    for (std::size_t start = 0; start < csv.size(); ++line) {
        std::size_t end = csv.find('\n', start);
        if (end == std::string::npos) end = csv.size();
        if (line == 0) {
            if (header) out += "file," + csv.substr(start, end - start) + '\n';
        } else {
            out += field + csv.substr(start, end - start) + '\n';
        }
        start = end + 1;
    }
    return out;
}

// How one output option is written in this run.
struct OutputPlan {
    // With both flags false, an option that has a name cannot serve this run, and RunBatch throws.
    const char* option;
    const std::string* name;            // as the option took it; empty: none
    std::string FileOutputs::*slot;     // where each input's name goes
    const char* example;                // a pattern to suggest for several inputs
    bool per_input = false;             // a name of each input's own
    bool shared = false;                // one file of all inputs (the CSV)
};

}  // namespace

bool IsPattern(const std::string& name) {
    // Other text in braces is no token and stays in the name as written.
    for (const char* token : {"{stem}", "{name}", "{dir}"})
        if (name.find(token) != std::string::npos) return true;
    return false;
}

std::string ExpandPattern(const std::string& pattern, const std::string& input) {
    const fs::path path(input);
    const bool standard_input = input == "-";
    const std::string stem = standard_input ? "stdin" : path.stem().string();
    const std::string name = standard_input ? "stdin" : path.filename().string();
    const std::string dir = standard_input || path.parent_path().empty() ? "." : path.parent_path().string();
    std::string out;
    // A single pass over the pattern, so a token that appears inside an inserted file name is not
    // expanded again. For music/a.flac, plots/{dir}/{stem}.svg gives plots/music/a.svg; a file
    // without a folder has "." for {dir}.
    for (std::size_t i = 0; i < pattern.size();) {
        bool replaced = false;
        for (const auto& [token, value] : {std::pair{"{stem}", &stem}, std::pair{"{name}", &name}, std::pair{"{dir}", &dir}}) {
            const std::string_view t(token);
            if (pattern.compare(i, t.size(), t) == 0) {
                out += *value;
                i += t.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += pattern[i++];
    }
    return out;
}

std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments, bool recursive, bool skip_non_audio) {
    std::vector<Input> inputs;
    for (const std::string& argument : arguments) {
        // A path that cannot be examined is not taken for a folder; it stays in the list as an
        // input, so its failure is reported with the others.
        std::error_code ec;
        if (argument != "-" && fs::is_directory(argument, ec))
            AddFolder(argument, recursive, inputs);
        else
            inputs.push_back({argument, skip_non_audio, argument == "-" ? 0 : SizeOf(argument)});
    }
    return inputs;
}

BatchResult RunBatch(const Options& o, const std::vector<Input>& inputs) {
    const bool several = inputs.size() != 1;
    // Each example carries its own closing quote, which ends the one the error message opens
    // before it.
    std::vector<OutputPlan> plans = {
        {"--json", &o.json, &FileOutputs::json, "{stem}.json' (or --json-lines for one file)"},
        {"--csv", &o.csv, &FileOutputs::csv, "{stem}.csv'"},
        {"--svg", &o.svg, &FileOutputs::svg, "plots/{stem}.svg'"},
        {"--spectrogram", &o.spectrogram, &FileOutputs::spectrogram, "{stem}.png'"}};
    OutputPlan& csv_plan = plans[1];
    for (OutputPlan& plan : plans) {
        if (plan.name->empty()) continue;
        // A single input may use a plain name. With several, a plain name is accepted only for the
        // CSV, whose rows can share a file.
        plan.per_input = !several || IsPattern(*plan.name);
        plan.shared = !plan.per_input && std::string_view(plan.option) == "--csv";
        if (!plan.per_input && !plan.shared)
            throw UsageError(std::string(plan.option) + " '" + *plan.name + "' would be written by each of " +
                             std::to_string(inputs.size()) + " inputs; give a name made of each input's, such as '" +
                             plan.example);
    }
    // Every output name, checked against every input and each other before
    // anything is read.
    std::vector<FileOutputs> names(inputs.size());
    std::vector<OutputTarget> targets;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (const OutputPlan& plan : plans) {
            if (!plan.per_input) continue;
            const std::string name = ExpandPattern(*plan.name, inputs[i].path);
            names[i].*plan.slot = name;
            targets.push_back({several ? std::string(plan.option) + " of " + Named(inputs[i].path) : plan.option, name});
        }
    }
    // Added once and not per input, or the shared file would appear in the list as its own rival.
    if (csv_plan.shared) targets.push_back({"--csv", o.csv});
    for (const auto& [option, name] : {std::pair{"--json-lines", &o.json_lines}, std::pair{"--overlay", &o.overlay},
                                       std::pair{"--ltsa", &o.ltsa}})
        if (!name->empty()) targets.push_back({option, *name});
    const int reference = ReferenceInput(o, inputs);
    std::vector<std::string> paths;
    for (const Input& in : inputs) paths.push_back(in.path);
    CheckOutputs(targets, paths);
    // The folders of names made from patterns are made: each input's outputs
    // may go to folders of their own, such as plots/{dir}/{stem}.svg.
    for (const OutputPlan& plan : plans) {
        // Runs after CheckOutputs, so a refused set of names leaves no folders behind. A plain
        // name gets no folder made.
        if (!plan.per_input || !IsPattern(*plan.name)) continue;
        for (const FileOutputs& made : names) {
            std::error_code ec;
            const fs::path parent = fs::path(made.*plan.slot).parent_path();
            if (!parent.empty()) fs::create_directories(parent, ec);
        }
    }

    Wanted wanted;
    // An output written to standard output turns the text report off, so that the two do not mix
    // in one stream.
    wanted.report = std::none_of(targets.begin(), targets.end(), [](const OutputTarget& t) { return t.path == "-"; });
    wanted.json = !o.json_lines.empty();
    wanted.csv = csv_plan.shared;
    wanted.levels = !o.overlay.empty() || !o.ltsa.empty();
    wanted.slices = !o.ltsa.empty();
    std::vector<PlotInput> plotted;  // the inputs read, for the overlay and the LTSA
    std::optional<OutputFile> json_lines, csv;
    if (!o.json_lines.empty()) json_lines.emplace(o.json_lines);
    if (csv_plan.shared) csv.emplace(o.csv);

    std::uint64_t bytes = 0;
    for (const Input& in : inputs) bytes += in.bytes;
    Progress progress(inputs.size(), bytes, Progress::Wanted(o.quiet));
    // The limit on TBB's threads lasts as long as this object, so it has to stay a named local
    // until the pipeline is done.
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, o.jobs);

    BatchResult result;
    std::size_t next = 0, read = 0, failed = 0, skipped = 0;
    bool first_block = true, first_csv = true;
    // Hands out indices one at a time; the value returned after stop() is discarded. An empty list
    // stops at the first call.
    const auto take = [&](tbb::flow_control& control) -> std::size_t {
        if (next == inputs.size()) {
            control.stop();
            return 0;
        }
        return next++;
    };
    struct Done {
        std::size_t index;
        FileOutcome outcome;
    };
    // Runs on several threads at once, so o, inputs, names and wanted must not change while the
    // pipeline runs. The index travels with the result to let emit find its input.
    const auto analyse = [&](std::size_t i) {
        return std::make_shared<Done>(Done{i, AnalyseFile(o, inputs[i], names[i], wanted, progress)});
    };
    const auto emit = [&](const std::shared_ptr<Done>& done) {
        const FileOutcome* out = &done->outcome;
        const std::uint64_t size = inputs[done->index].bytes;
        // Adds the bytes the analysis did not count, as when a file fails early: 1000 bytes with
        // 400 counted leave 600. The test keeps the unsigned difference from wrapping when more
        // was counted than the size.
        progress.FileDone(size > out->counted ? size - out->counted : 0);
        progress.Clear();
        // A skipped input counts neither as read nor as failed and gets no JSON line or CSV rows.
        // Standard output is flushed first so that messages keep their place when both streams
        // share a terminal.
        if (out->skipped) {
            ++skipped;
            std::fflush(stdout);
            std::fprintf(stderr, "%s: skipped %s, which no decoder reads\n", kProgram, Named(out->path).c_str());
            return;
        }
        if (wanted.report && !out->report.empty()) {
            if (several && !first_block) std::fputs("\n", stdout);
            std::fputs(out->report.c_str(), stdout);
            first_block = false;
        }
        if (!out->error.empty()) {
            ++failed;
            // Only a lone input hands its usage error back to the caller, with status 2 and
            // nothing printed here. Among several it is printed like any other failure, and the
            // status becomes at least 1.
            if (!several && out->usage) {
                result.status = 2;
                result.usage_error = out->error;
            } else {
                result.status = std::max(result.status, 1);
                std::fflush(stdout);
                std::fprintf(stderr, "%s: %s\n", kProgram, out->error.c_str());
            }
        } else {
            ++read;
        }
        // A failed input still gets a line, with its name and error in place of the results.
        if (json_lines) {
            const std::string line = out->error.empty()
                                         ? OneLine(out->json)
                                         : "{\"schema_version\": " + std::to_string(kSchemaVersion) +
                                               ", \"file\": " + JsonString(out->path) +
                                               ", \"error\": " + JsonString(out->error) + "}";
            std::fputs((line + '\n').c_str(), json_lines->Stream());
        }
        // The header goes with the first input that succeeds: if input 0 fails, input 1 writes it.
        if (csv && out->error.empty()) {
            std::fputs(WithFileColumn(out->csv, out->path, first_csv).c_str(), csv->Stream());
            first_csv = false;
        }
        // Has to come last, as the outcome that out points to is moved away. The index is kept
        // because failed and skipped inputs leave gaps, so a position in plotted need not be the
        // input's own.
        if (wanted.levels && out->error.empty()) {
            done->outcome.report.clear();
            done->outcome.json.clear();
            done->outcome.csv.clear();
            plotted.push_back({done->index, std::move(done->outcome)});
        }
    };
    // At most twice o.jobs inputs are under way, which bounds the results waiting for their turn.
    // With 4 jobs and a slow input 0, inputs 1 to 7 may finish and wait, but input 8 does not
    // start until input 0 is emitted.
    tbb::parallel_pipeline(
        2 * static_cast<std::size_t>(o.jobs),
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order, take) &
            tbb::make_filter<std::size_t, std::shared_ptr<Done>>(tbb::filter_mode::parallel, analyse) &
            tbb::make_filter<std::shared_ptr<Done>, void>(tbb::filter_mode::serial_in_order, emit));
    progress.Clear();
    if (!o.overlay.empty()) WriteOverlay(o, inputs, plotted, reference);
    if (!o.ltsa.empty()) WriteLtsa(o, plotted);
    // Comes after the plots, so an exception from the pipeline or a plot leaves both shared files
    // uncommitted.
    if (json_lines) json_lines->Commit();
    if (csv) csv->Commit();
    if (several) {
        // The three counts add up to the number of inputs, since each passes through emit once and
        // takes one branch.
        std::string summary = Plural(inputs.size(), "input", "inputs") + ": " + std::to_string(read) + " read, " +
                              std::to_string(failed) + " failed";
        if (skipped) summary += ", " + std::to_string(skipped) + " skipped (not audio)";
        if (wanted.report)
            std::printf(first_block ? "%s\n" : "\n%s\n", summary.c_str());
        else if (!o.quiet)
            std::fprintf(stderr, "%s: %s\n", kProgram, summary.c_str());
    }
    return result;
}

}  // namespace spectrum
