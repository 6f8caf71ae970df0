// `ds execute-sql`: one read-only SQL query over datasets on the server,
// printed as a table in any output format, to standard output or a file.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "commands/common/context.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::ds {

std::unique_ptr<cli::Command> makeDsExecuteSQLCmd(const Context& ctx);

// The SQL of `--sql` (as given) when it is not blank, else of the file or
// standard input ("-") named by `--sql-file`, trimmed.
support::Result<std::string> readExecuteSQLQuery(const std::string& sql, const std::string& sqlFile, std::istream& in);

// Nothing for a blank text, else the text split at every comma.
std::vector<std::string> splitExecuteSQLInputs(std::string_view text);
// The items trimmed, empty ones dropped, order kept.
std::vector<std::string> cleanExecuteSQLInputs(const std::vector<std::string>& items);

// The body of the server's answer.
support::Result<std::string> fetchDatasetExecuteSQL(const Context& ctx, std::string_view sql,
                                                    const std::vector<std::string>& inputs, int64_t limit,
                                                    bool disableCache);

// One result column: the header text and the member name read from object
// rows (equal until labels are de-duplicated).
struct executeSQLColumn {
  std::string Label;
  std::string Key;
  friend bool operator==(const executeSQLColumn&, const executeSQLColumn&) = default;
};

// A number rounded to a whole number (halves to even), or a non-empty text
// as it is; second is whether the value is number-like.
std::pair<std::string, bool> numberLike(const support::Json& v);

std::vector<executeSQLColumn> executeSQLColumnsFromColumns(const support::Json& columns);
std::vector<executeSQLColumn> executeSQLColumnsFromRows(const support::Json& rows);
void dedupeExecuteSQLColumnLabels(std::vector<executeSQLColumn>& columns);
std::vector<std::string> executeSQLRowToCells(const support::Json& row, const std::vector<executeSQLColumn>& columns);
render::TabularData buildExecuteSQLTabular(const support::Json& result);

}  // namespace tessvar::commands::ds
