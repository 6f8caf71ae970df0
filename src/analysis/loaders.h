// The two readers behind LoadFile.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// a piece's rows; with `threads` > 1, an input read whole whose records
// hold at least `rangeBytes` bytes is counted in ranges on that many threads.
// `partRows` other than 0 cuts parts of that many rows instead.
// Below this many bytes of records, counting them on one thread is quick.
inline constexpr size_t kRangesFromBytes = size_t{1} << 20;
support::Error CountCSV(Input& in, std::vector<std::string>& columns, size_t& rows,
                        std::vector<CSVPart>* parts = nullptr, size_t threads = 1, size_t partRows = 0,
                        size_t rangeBytes = kRangesFromBytes);
// LoadCSV with the file read whole: counted as CountCSV does (on `threads`
// threads when large), then its parts of `partRows` rows (0: a piece's)
// parsed on `threads` threads straight into the table's rows, their
// unquoted fields pointing into the file's bytes, which the table keeps.
// The same table and the same errors as LoadCSV.
support::Result<Table> LoadCSVWhole(std::unique_ptr<Input> in, const NullSet& nulls, size_t threads,
                                    size_t partRows = 0, size_t rangeBytes = kRangesFromBytes);
// The CSV reader handing its rows over in pieces (see LoadFileChunks).
support::Error ReadCSVChunks(Input& in, const NullSet& nulls, const RowChunkFn& each);
// Reads records with no header line, of the given columns, handing them over
// as ReadCSVChunks does (numbered from 0), in `table` with cells in `store`:
// both are emptied first and keep their memory for the next part. `in` is
// a view of an input read whole: unquoted fields point into its bytes.
support::Error ReadCSVPart(Input& in, const std::vector<std::string>& columns, const NullSet& nulls, Table& table,
                           Store& store, const RowChunkFn& each);

// Reads the header record of an input read whole into checked column
// names; false when there is none or it is unsound (then the ordinary
// readers report why).
bool ReadCSVHeader(Input& in, std::vector<std::string>& columns);
// The same with the error of the ordinary readers; `none` for an input
// without a record, `lines` the line feeds read.
support::Error ReadCSVHeader(Input& in, std::vector<std::string>& columns, bool& none, size_t& lines);
// Reads the records of a view of an input read whole while they start
// before `stop` (all of them when stop is npos), handing each to `each` with
// its offset in the input and a row of `width` cells in which only the
// columns `cols` are set (unquoted fields pointing into the input's bytes,
// the others valid during the call only). Sets `rows` to the records handed
// over. False, having stopped, on a fault, a record of another width, when
// `each` returns false, or when the last record does not end at `stop`.
bool ScanCSVRange(Input& view, size_t width, size_t stop, const std::vector<size_t>& cols, const NullSet& nulls,
                  const std::function<bool(const Value* row, size_t offset)>& each, size_t& rows);
// Parses the record at `offset` of an input read whole (one ScanCSVRange
// handed over) into the `width` cells of `out`; false if it is not sound.
bool ReadCSVRecordAt(const Input& whole, size_t offset, size_t width, const NullSet& nulls, Store& store, Value* out);
// The CSV file read whole when `format` chooses CSV for it, with its
// byte-order mark dropped; nullptr for a JSON file and for a file that
// cannot be opened or read, which the ordinary readers report on.
std::unique_ptr<Input> ReadCSVFileWhole(const std::string& path, const std::string& format);

}  // namespace tessvar::analysis
