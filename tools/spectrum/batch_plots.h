// The plots of every input of a run: the overlay of their spectra and the
// long-term spectral average, drawn once all inputs are read.
#pragma once

#include <string>
#include <vector>

#include "file_analysis.h"
#include "options.h"

namespace spectrum {

// The index of the input --reference names (the same name, or the same file),
// -1 without --reference. Throws UsageError when it is none of the inputs.
int ReferenceInput(const Options& o, const std::vector<Input>& inputs);

// An input read, as the plots take it.
struct PlotInput {
    std::size_t index;  // among the inputs
    FileOutcome outcome;
};

// Writes --overlay with the inputs read in their order; `reference` is the
// index ReferenceInput gave. Throws std::runtime_error when the reference was
// not read or the curves cannot be drawn.
void WriteOverlay(const Options& o, const std::vector<Input>& inputs, const std::vector<PlotInput>& read,
                  int reference);

// Writes --ltsa: a column per input read (or per --ltsa-slice of each), named
// by the files' own start times where every input has one, else by their
// names. Throws std::runtime_error for inputs of several sample rates.
void WriteLtsa(const Options& o, const std::vector<PlotInput>& read);

}  // namespace spectrum
