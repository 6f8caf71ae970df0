// Writing the analysis/v1 document.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "analysis/table.h"
#include "support/error.h"

namespace tessvar::analysis {

// Fails when the result holds a value JSON cannot carry (a floating number
// that is infinite or not a number). Nothing else can fail in encoding.
support::Error CheckEncodable(const Result& r);

// Receives the document piece by piece, in order.
using ChunkSink = std::function<support::Error(std::string_view)>;

// Encodes the result as JSON indented by two blanks, followed by one line
// feed, handing it to `sink` in pieces of about `chunkSize` bytes. Members of
// every row object are in ascending byte order of their names. Returns the
// first error of the sink, or CheckEncodable's error for a value it refuses.
// The parts of the rows (Result::Rows; a table's and a join's in runs of
// `joinPartRows` rows, 0: a default) are encoded on up to `threads` threads
// (0: one per processor the program may use, at most 8; 1: on the calling
// thread alone); the sink is always called on the calling thread.
support::Error EncodeResult(const Result& r, const ChunkSink& sink, size_t chunkSize = size_t{1} << 20,
                            size_t threads = 0, size_t joinPartRows = 0);

// The whole document as one text.
support::Result<std::string> EncodeResultString(const Result& r);

}  // namespace tessvar::analysis
