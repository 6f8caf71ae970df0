// The two readers behind LoadFile.
#pragma once

#include "analysis/input.h"
#include "analysis/internal.h"

namespace tessvar::analysis {

support::Result<Table> LoadCSV(Input& in, const NullSet& nulls);
support::Result<Table> LoadJSON(Input& in, const NullSet& nulls);
// The CSV reader checking and counting the records only, with the errors of
// LoadCSV.
support::Error CountCSV(Input& in, std::vector<std::string>& columns, size_t& rows);
// The CSV reader handing its rows over in pieces (see LoadFileChunks).
support::Error ReadCSVChunks(Input& in, const NullSet& nulls, const RowChunkFn& each);

}  // namespace tessvar::analysis
