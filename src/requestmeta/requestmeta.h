// Request metadata: which client, in which version and for which command a
// request to the BI server is sent. One process-wide record, set once per
// run before the command's handler and read by every request builder.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessvar::cli {
class Command;
}

namespace tessvar::requestmeta {

inline constexpr std::string_view kHeaderClient = "X-Orvelle-Client";
inline constexpr std::string_view kHeaderClientVersion = "X-Orvelle-Client-Version";
inline constexpr std::string_view kHeaderCommand = "X-Orvelle-Command";
inline constexpr std::string_view kDefaultClient = "tessvar";

struct Metadata {
  std::string Client;
  std::string ClientVersion;
  std::string Command;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Replaces the process-wide record. A client that is blank after trimming
// becomes "tessvar"; the values are otherwise stored as given.
void Set(std::string client, std::string clientVersion, std::string command);

// The record as stored.
Metadata Current();

// The headers to send: each value trimmed, present only when not empty. The
// caller owns the returned map.
std::map<std::string, std::string> Headers();

// An ordered header list whose names compare without regard to case.
class HeaderList {
 public:
  // Replaces every value of `name` (any case) by one value.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  // The first value of `name`, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Sets each header of Headers() on `headers`, replacing earlier values.
void Apply(HeaderList& headers);

// The three values with the ORVELLE_REQUEST_CLIENT,
// ORVELLE_REQUEST_CLIENT_VERSION and ORVELLE_REQUEST_COMMAND overrides of the
// environment applied (overriding the client clears the version).
Metadata WithEnvOverrides(std::string client, std::string clientVersion, std::string command);

// The names from the root's child down to `cmd`, joined with "."; empty for
// the root.
std::string CommandPath(const cli::Command& cmd);

}  // namespace tessvar::requestmeta
