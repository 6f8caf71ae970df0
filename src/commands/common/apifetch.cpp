/*
 * Sends a command's request through the client that getAPIClient hands out for the context, as a
 * body with headers, a multipart upload or a download to a destination path. When no client can be
 * had, that error is returned and nothing is sent. Printing is a separate step: printAPIJSON takes
 * a body already fetched and reads only the --raw flag from the context.
 */
#include "commands/common/apifetch.h"

#include <ostream>

#include "cmdcore/runtime.h"

namespace tessvar::commands {

using support::Result;

Result<std::string> fetchAPIDataWithHeaders(const Context& ctx, std::string_view method, std::string_view path,
                                            std::string_view body, const apiclient::HeaderMap& headers) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return (*client)->DoAuthenticated(method, path, body, headers, false, false);
}

Result<std::string> fetchAPIMultipartWithHeaders(const Context& ctx, std::string_view method, std::string_view path,
                                                 const apiclient::FileMap& files, const apiclient::FieldMap& fields,
                                                 const apiclient::HeaderMap& headers) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return (*client)->DoMultipartWithHeaders(method, path, files, fields, headers);
}

Result<int64_t> fetchAPIDownload(const Context& ctx, std::string_view method, std::string_view path,
                                 std::string_view body, const std::string& destination,
                                 const apiclient::HeaderMap& headers) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return (*client)->DoDownload(method, path, body, destination, headers);
}

// The result of the core's printer is dropped by the void cast, so a caller learns nothing here of
// a failed write and would have to check the state of `out`.
void printAPIJSON(const Context& ctx, std::ostream& out, std::string_view body) {
  (void)cmdcore::printAPIJSONTo(&out, ctx.flags().raw, body);
}

}  // namespace tessvar::commands
