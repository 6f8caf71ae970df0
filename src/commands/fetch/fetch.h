// The hidden `fetch` command: any endpoint of the BI server's HTTP API with
// the selected profile's authentication — one request, a multipart upload,
// a download into a file, or a batch of requests read as JSON Lines from
// standard input and answered as JSON Lines on standard output.
//
// An answer is read whole up to its first MiB and streamed to standard
// output past it (a JSON string decoded as it arrives); the first failed
// write to standard output stops the transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/client.h"
#include "cli/command.h"
#include "commands/common/context.h"
#include "commands/structerr/structerr.h"
#include "support/error.h"

namespace tessvar::commands::fetch {

inline constexpr std::string_view kHelpReplacement =
    "fetch is an internal command and is not part of the public CLI help.";
inline constexpr std::string_view kInvalidBatchRequest = "invalid batch request: method and path are required";
inline constexpr std::string_view kUnsafeBatchPath =
    "invalid batch request: path must start with a single \"/\" and stay on the profile's server";

// How much of a single call's answer waits before anything of it is printed:
// an answer no longer than this is printed only once it is complete, so one
// that breaks off before then prints nothing. A longer one goes to standard
// output as it arrives; one JSON string is printed decoded as it arrives.
inline constexpr size_t kStdoutHoldBack = size_t{1} << 20;

// The command, ready to be attached to the root.
std::unique_ptr<cli::Command> NewFetchCmd(Context ctx);

// The --header values as a map (cut at the first "=", name trimmed, value
// exact, a later name replacing an earlier one); nullopt for no values.
support::Result<std::optional<apiclient::HeaderMap>> parseHeaderFlags(const std::vector<std::string>& values);

// One request of a batch. Absent members stay empty.
struct batchFetchRequest {
  std::string ID;
  std::string Method;
  std::string Path;
  std::string Body;
  apiclient::HeaderMap Headers;
  std::string Output;
};

// One answer line of a batch.
struct batchFetchResponse {
  std::string ID;
  bool OK = false;
  std::string Body;
  std::string Error;
  bool Skipped = false;
  std::optional<structerr::structuredErrorPayload> APIError;

  // The compact JSON object: "id", "ok", then "body", "error", "skipped" and
  // "apiError" when set; "<", ">" and "&" inside texts escaped.
  std::string JSON() const;
};

// A batch value as a request: members matched to the fields by name with
// ASCII case ignored, unknown members ignored, later members winning; null
// is an empty request; a value or member of the wrong kind is an error.
support::Result<batchFetchRequest> decodeBatchFetchRequest(std::string_view value);

// The text of the next JSON value of `in`, read without going past its end
// (so a reader at a terminal or a pipe gets each answer before it writes the
// next request); nullopt when only white space is left.
support::Result<std::optional<std::string>> readNextJSONValue(std::istream& in);

using BodyTransform = std::function<std::string(std::string_view)>;

// The state of a batch: whether --stop-on-error aborted it, and after which
// request.
struct batchState {
  bool aborted = false;
  std::string abortedBy;
};

// Runs or skips one request; never fails on its own.
batchFetchResponse executeBatchFetchRequest(apiclient::Client& client, const batchState& state,
                                            const BodyTransform& transform, const batchFetchRequest& req,
                                            const structerr::EnvLookup& lookup = {});

// Runs a whole batch: each value of `in` decoded, run and answered on `out`
// (flushed) before the next one is read. Fails only for an undecodable value
// ("解析第 %d 个批量请求失败: %w") or an answer that cannot be written
// ("写入批量响应失败: %w").
support::Error runFetchBatch(apiclient::Client& client, std::istream& in, std::ostream& out, bool stopOnError,
                             const BodyTransform& transform, const structerr::EnvLookup& lookup = {});

}  // namespace tessvar::commands::fetch
