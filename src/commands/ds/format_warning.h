// The preview's hints about string columns whose samples look like
// percentages, Chinese-worded durations or plain numbers: a reader building
// a detail layer on the dataset has to parse or convert those explicitly.
// Pure: no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace re2 {
class RE2;
}

namespace tessvar::commands::ds {

// One warning text per string column whose text samples fall into one of
// the three classes, in column order; empty when there is nothing to say.
// Reads the answer's "columns" and "preview" lists.
std::vector<std::string> buildDatasetPreviewFormatWarnings(const support::Json& preview);

// A column counts as text when the first of "fdType", "dataType" and "type"
// that holds a non-blank text is a string type, or when none does.
bool isStringField(const support::Json& column);

// The non-empty trimmed texts at `index` of every row, in row order.
std::vector<std::string> sampledColumnStrings(const support::Json& rows, size_t index);

struct SampleClass {
  std::string kind;
  std::string advice;
  std::string sample;
};

// The first class the samples fall into: percent (any sample), duration
// (any sample), number (every sample); false when none.
bool classifyFormattedStringSamples(const std::vector<std::string>& samples, SampleClass* out);

// The first sample the pattern matches whole.
bool firstMatchingSample(const std::vector<std::string>& samples, const re2::RE2& pattern, std::string* out);

// Whether the pattern matches every sample whole; false for no samples.
bool allSamplesMatch(const std::vector<std::string>& samples, const re2::RE2& pattern);

// The trimmed value of the first of `keys` that holds a non-blank text, else "".
std::string firstColumnString(const support::Json& object, const std::vector<std::string_view>& keys);

}  // namespace tessvar::commands::ds
