// The two readers behind LoadFile.
#pragma once

#include <memory>

#include "analysis/input.h"
#include "analysis/internal.h"

namespace tessvar::analysis {

support::Result<Table> LoadCSV(Input& in, const NullSet& nulls);
support::Result<Table> LoadJSON(Input& in, const NullSet& nulls);
// Where a part of a CSV file's records begins, and the number of its first
// row (counted from 0).
struct CSVPart {
  size_t offset;
  size_t firstRow;
};

// The CSV reader checking and counting the records only, with the errors of
// LoadCSV. With `parts`, it also notes where the records can be cut into
// parts that are read on their own (ReadCSVPart), each of at most
// a piece's rows; with `threads` > 1, an input read whole is counted
// on that many threads when it is large.
// `partRows` other than 0 cuts parts of that many rows instead.
support::Error CountCSV(Input& in, std::vector<std::string>& columns, size_t& rows,
                        std::vector<CSVPart>* parts = nullptr, size_t threads = 1, size_t partRows = 0);
// LoadCSV with the file read whole: counted as CountCSV does (on `threads`
// threads when large), then its parts of `partRows` rows (0: a piece's)
// parsed on `threads` threads straight into the table's rows, their
// unquoted fields pointing into the file's bytes, which the table keeps.
// The same table and the same errors as LoadCSV.
support::Result<Table> LoadCSVWhole(std::unique_ptr<Input> in, const NullSet& nulls, size_t threads,
                                    size_t partRows = 0);
// The CSV reader handing its rows over in pieces (see LoadFileChunks).
support::Error ReadCSVChunks(Input& in, const NullSet& nulls, const RowChunkFn& each);
// Reads records with no header line, of the given columns, handing them over
// as ReadCSVChunks does (numbered from 0), in `table` with cells in `store`:
// both are emptied first and keep their memory for the next part. `in` is
// a view of an input read whole: unquoted fields point into its bytes.
support::Error ReadCSVPart(Input& in, const std::vector<std::string>& columns, const NullSet& nulls, Table& table,
                           Store& store, const RowChunkFn& each);

}  // namespace tessvar::analysis
