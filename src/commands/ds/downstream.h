// `ds get --validate-downstream`: the lineage service can keep resources
// that were deleted since, so the detail of every downstream resource is
// read, one request at a time in lineage order, and the findings are
// reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/client.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::ds {

struct DownstreamValidationItem {
  std::string ID;
  std::string Name;  // left out of the JSON when empty
  std::string Type;
  std::string Status;    // "valid", "not_found" or "unsupported"
  std::string Endpoint;  // the detail path read; left out when empty
};

struct DownstreamValidationReport {
  bool Complete = true;  // no item of a type that cannot be checked
  bool AllValid = true;  // every item checked and found
  int64_t Checked = 0;   // valid plus not found
  int64_t Valid = 0;
  int64_t NotFound = 0;
  int64_t Unsupported = 0;
  std::vector<DownstreamValidationItem> Items;

  // The members in the order above; "items" is a list even when empty.
  support::OrderedJson ToJson() const;
};

// The bounds of one run: the whole run, and each request within it (a
// request's deadline never passes the run's).
struct DownstreamValidationLimits {
  std::chrono::milliseconds run{std::chrono::seconds(30)};
  std::chrono::milliseconds request{std::chrono::seconds(10)};
};

// At most this many downstream items are checked in one run.
inline constexpr size_t kMaxDownstreamValidationItems = 100;

// Where the detail of a downstream resource is read, by its lineage type,
// and the member of the answer that carries its id.
struct DownstreamTarget {
  std::string pathPrefix;  // the escaped id follows
  std::string idKey;
};
// None: a type that cannot be checked.
std::optional<DownstreamTarget> downstreamValidationTargetFor(std::string_view type);

// Checks every item of the lineage's "downstream" list. Any failure ends
// the run at once (the findings so far are dropped); a 404 or business
// status 1002 is the finding "not_found", not a failure.
support::Result<DownstreamValidationReport> validateDatasetDownstream(apiclient::Client& client,
                                                                      const support::Json& lineage,
                                                                      const DownstreamValidationLimits& limits = {});

// The answer of a detail read must be an object holding `idKey` equal to
// `id`, at its top or inside "response", then "data", then "model".
support::Error validateDownstreamDetailResponse(std::string_view body, std::string_view idKey, std::string_view id);
support::Error validateDownstreamID(const support::Json& value, std::string_view idKey, std::string_view id);

// The Markdown section of the report, appended to the dataset digest; the
// table's texts are escaped as Markdown table cells.
std::string renderDownstreamValidation(const DownstreamValidationReport& report);

// A duration in the short form of the time-out message: "30s", "250ms",
// "1m30s".
std::string shortDuration(std::chrono::nanoseconds d);

}  // namespace tessvar::commands::ds
