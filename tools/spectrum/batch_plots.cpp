/*
 * Draws two plots from inputs that have already been analysed. The reference name is first
 * resolved to an index among the inputs, which the overlay turns into an index among its own
 * curves, since an input that was not read has none. Both writers fill a plot description with
 * levels, labels and axis limits, hand it to a renderer and put the option's name before an
 * invalid_argument it throws.
 */
#include "batch_plots.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "ltsa.h"
#include "origination.h"
#include "output_file.h"
#include "overlay.h"
#include "text_report.h"
#include "weighting.h"

namespace spectrum {
namespace {

namespace fs = std::filesystem;

std::string FileName(const std::string& path) {
    return path == "-" ? std::string("standard input") : fs::path(path).filename().string();
}

}  // namespace

int ReferenceInput(const Options& o, const std::vector<Input>& inputs) {
    if (o.reference.empty()) return -1;
    // An exact name match anywhere in the list wins before files are compared, so a name given
    // twice resolves to its first place.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].path == o.reference) return static_cast<int>(i);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // With the error code, a path that cannot be examined counts as no match instead of
        // throwing. "-" is left out, as it would be looked up as a file of that name.
        std::error_code ec;
        if (inputs[i].path != "-" && fs::equivalent(inputs[i].path, o.reference, ec)) return static_cast<int>(i);
    }
    throw UsageError("--reference '" + o.reference + "' is none of the inputs; name one of them");
}

void WriteOverlay(const Options& o, const std::vector<Input>& inputs, const std::vector<PlotInput>& read,
                  int reference) {
    Overlay plot;
    plot.size = o.size;
    for (const PlotInput& p : read) {
        // With inputs 0 to 3 of which 1 was not read, reference 2 becomes curve 1. This must come
        // before the push, while the curve count is still the index of the curve about to be
        // added.
        if (static_cast<int>(p.index) == reference) plot.reference = static_cast<int>(plot.curves.size());
        plot.curves.push_back({FileName(p.outcome.path), p.outcome.sample_rate, p.outcome.levels});
    }
    if (reference >= 0 && plot.reference < 0)
        throw std::runtime_error("--overlay: the reference " + Named(inputs[static_cast<std::size_t>(reference)].path) +
                                 " could not be read");
    if (plot.curves.empty()) throw std::runtime_error("--overlay: no input was read");
    plot.title = Plural(plot.curves.size(), "spectrum", "spectra") +
                 (plot.reference >= 0 ? " against " + plot.curves[static_cast<std::size_t>(plot.reference)].name : "");
    // The parsed window and weighting are dereferenced unchecked, so the options must already hold
    // names the parsers accept.
    plot.subtitle = std::string(o.at ? "one " : "mean of ") + std::string(WindowName(*ParseWindow(o.window))) +
                    " windows of " + std::to_string(o.size) + " samples";
    plot.freq_lo = o.freq_lo;
    plot.freq_hi = o.freq_hi;
    plot.db_lo = o.db_lo;
    plot.db_hi = o.db_hi;
    plot.window = std::string(WindowName(*ParseWindow(o.window)));
    plot.unit = std::string(WeightingUnit(*ParseWeighting(o.weighting)));
    try {
        WriteText(o.overlay, RenderOverlaySvg(plot));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("--overlay: ") + e.what());
    }
}

void WriteLtsa(const Options& o, const std::vector<PlotInput>& read) {
    if (read.empty()) throw std::runtime_error("--ltsa: no input was read");
    const double rate = read.front().outcome.sample_rate;
    for (const PlotInput& p : read)
        if (p.outcome.sample_rate != rate)
            throw std::runtime_error("--ltsa: the inputs have different sample rates (" + Format("%g", rate) +
                                     " and " + Format("%g Hz", p.outcome.sample_rate) +
                                     "), which one frequency axis cannot show");
    // One input without a start time switches every column to file names, so the axis never mixes
    // the two.
    const bool dated = std::all_of(read.begin(), read.end(), [](const PlotInput& p) { return !p.outcome.start_time.empty(); });
    Ltsa ltsa;
    ltsa.sample_rate = rate;
    ltsa.size = o.size;
    ltsa.axis = dated ? "start time" : "file";
    for (const PlotInput& p : read) {
        const std::string name = FileName(p.outcome.path);
        if (o.ltsa_slice <= 0) {
            ltsa.columns.push_back({dated ? p.outcome.start_time : name, p.outcome.levels});
            continue;
        }
        // With slices of 60 s, column 2 of an input starts at offset 120: it is labelled with the
        // start time moved on by 120 s if dated, else with "+" and that duration. Column 0 carries
        // the bare name, and the undated label also serves when TimeAfter gives no value.
        for (std::size_t k = 0; k < p.outcome.slices.size(); ++k) {
            const double offset = static_cast<double>(k) * o.ltsa_slice;
            std::string label = k == 0 ? name : "+" + Duration(offset);
            if (dated) label = TimeAfter(p.outcome.start_time, offset).value_or(label);
            ltsa.columns.push_back({label, p.outcome.slices[k]});
        }
    }
    ltsa.title = "Long-term spectral average of " + Plural(read.size(), "input", "inputs");
    ltsa.note = (o.ltsa_slice > 0 ? "a column per " + Format("%g", o.ltsa_slice) + " s of each input"
                                  : std::string("a column per input")) +
                "; mean of " + std::string(WindowName(*ParseWindow(o.window))) + " windows of " +
                std::to_string(o.size) + " samples";
    ltsa.freq_lo = o.freq_lo;
    ltsa.freq_hi = o.freq_hi;
    ltsa.db_lo = o.db_lo;
    ltsa.db_hi = o.db_hi;
    ltsa.log_frequency = o.log_frequency;
    ltsa.width = static_cast<int>(o.image_columns);
    ltsa.height = static_cast<int>(o.image_rows);
    OutputFile file(o.ltsa);
    std::string error;
    // The renderer can fail by throwing or by returning a message; both go to Fail, and Commit
    // comes last, after both checks.
    try {
        error = DrawLtsaPng(file.Stream(), ltsa);
    } catch (const std::invalid_argument& e) {
        file.Fail(std::string("--ltsa: ") + e.what());
    }
    if (!error.empty()) file.Fail(error);
    file.Commit();
}

}  // namespace spectrum
