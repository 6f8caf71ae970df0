// The gateway group (invoke): calls one of the request-forwarding routes an
// administrator configured on the server, with the signed-in user's
// identity, and prints what the route answered, whatever its status.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/contract.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::gateway {

// Builds the "gateway" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewGatewayCmd(Provider provider);

// The endpoints the group may call: the forwarding routes (all marked
// mutating, so nothing is ever sent twice) and the user profile for the
// context headers.
const Contract& gatewayContract();

// The values of the `invoke` flags.
struct gatewayInvocationOptions {
  std::string method = "GET";
  std::string path;
  std::vector<std::string> queries;
  std::vector<std::string> headers;
  std::string body;
  std::string bodyFile;
};

// Binds the `invoke` flags to `opts`.
void addGatewayInvocationFlags(cli::Command& cmd, gatewayInvocationOptions& opts);

// The whole invocation: checks, request, output.
support::Error runGatewayInvoke(const Provider& provider, cli::Command& cmd, std::string_view route,
                                const gatewayInvocationOptions& opts);

// key=value texts of a repeatable flag ("--query" or "--header"): cut at the
// first "=", the key trimmed, the value kept as given.
support::Result<std::map<std::string, std::string>> parseGatewayKV(const std::vector<std::string>& values,
                                                                   std::string_view flagName);

// The request path of a route: "/api/gateway/routes/<route>" and the
// escaped segments of `extraPath`, then the sorted, form-encoded query.
support::Result<std::string> buildGatewayPath(std::string_view route, std::string_view extraPath,
                                              const std::map<std::string, std::string>& query);

// The request headers: the context headers (when the runtime knows its
// server) and then the user's; a reserved name is refused.
support::Result<HeaderMap> gatewayHeaders(const Runtime& rt, const std::map<std::string, std::string>& userHeaders);

// The answer's body decoded when it is JSON (a JSON string that holds JSON
// is decoded once more); otherwise the text itself. `isJSON` says which.
support::Json decodeGatewayBody(std::string_view body, bool& isJSON);

// Whether an answer header must not be shown.
bool isSensitiveGatewayHeader(std::string_view name);
// A copy of the answer headers without the sensitive ones.
HeaderMap sanitizeGatewayResponseHeaders(const HeaderMap& headers);

}  // namespace tessvar::cmdcore::gateway
