// The command layer's own road to the server: the run's client of the
// context's profile (built on the first call), and the helpers that unwrap
// and print the answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <iosfwd>

#include "apiclient/client.h"
#include "cmdcore/runtime.h"
#include "commands/common/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands {

// Each builds the client of the context's profile and makes exactly one
// call; errors come back as the client gives them.
support::Result<std::string> fetchAPIDataWithHeaders(const Context& ctx, std::string_view method, std::string_view path,
                                                     std::string_view body, const apiclient::HeaderMap& headers);
support::Result<std::string> fetchAPIMultipartWithHeaders(const Context& ctx, std::string_view method,
                                                          std::string_view path, const apiclient::FileMap& files,
                                                          const apiclient::FieldMap& fields,
                                                          const apiclient::HeaderMap& headers);
support::Result<int64_t> fetchAPIDownload(const Context& ctx, std::string_view method, std::string_view path,
                                          std::string_view body, const std::string& destination,
                                          const apiclient::HeaderMap& headers);

// Answers are read exactly as the command core reads them: the content of a
// body that is a JSON string literal (unwrapEvalString), the body as a JSON
// object (unwrapEvalResult); printed as it came, for a writer
// (unwrapEvalStringFor).
using cmdcore::unwrapEvalResult;
using cmdcore::unwrapEvalString;
using cmdcore::unwrapEvalStringFor;
// Prints an answer on `out`: with --raw as it came (a JSON string unquoted),
// otherwise an object indented by two blanks, falling back to the text.
// Never fails.
void printAPIJSON(const Context& ctx, std::ostream& out, std::string_view body);

}  // namespace tessvar::commands
