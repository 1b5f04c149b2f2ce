// A run over many inputs: the files the command line names (folders opened),
// the output names made from patterns, the inputs analysed on every worker
// thread, and their reports and batch outputs written in the order given.
#pragma once

#include <string>
#include <vector>

#include "file_analysis.h"
#include "options.h"

namespace spectrum {

// The inputs of the FILE arguments in their order: a file or "-" as it is, a
// folder's files sorted by name (with --recursive, its subfolders' too).
// Files named that no decoder opens are skipped, as a folder's are, with
// `skip_non_audio`.
std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments, bool recursive, bool skip_non_audio);

// An output name for one input: {stem}, {name} and {dir} replaced by the
// input's name without its extension, with it, and its folder ("." for none;
// standard input's stem and name are "stdin").
std::string ExpandPattern(const std::string& pattern, const std::string& input);

// Whether a name holds any of the patterns.
bool IsPattern(const std::string& name);

// What became of the run.
struct BatchResult {
    int status = 0;  // 0 every input read, 1 one failed, 2 a usage error (one input only)
    std::string usage_error;  // with status 2: the message
};

// Analyses every input and writes the reports and outputs. Throws UsageError
// or OutputConflict for outputs that cannot be (found before anything is
// read), std::runtime_error for a batch output that cannot be written.
BatchResult RunBatch(const Options& o, const std::vector<Input>& inputs);

}  // namespace spectrum
