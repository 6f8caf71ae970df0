// Request metadata: which client, in which version and for which command a
// request to the BI server is sent. A value of the run: the root works it out
// before the command's handler, the run's session hands it to the clients it
// builds, and each request builder sends the headers of the value it holds.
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

// A client left blank (after trimming) is sent as "tessvar"; a record never
// filled in sends only that.
struct Metadata {
  std::string Client = std::string(kDefaultClient);
  std::string ClientVersion;
  std::string Command;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// The headers to send for `md`: each value trimmed, present only when not
// empty (the client "tessvar" when blank).
std::map<std::string, std::string> Headers(const Metadata& md);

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

// Sets each header of Headers(md) on `headers`, replacing earlier values.
void Apply(HeaderList& headers, const Metadata& md);

// The three values with the ORVELLE_REQUEST_CLIENT,
// ORVELLE_REQUEST_CLIENT_VERSION and ORVELLE_REQUEST_COMMAND overrides of the
// environment applied (overriding the client clears the version).
Metadata WithEnvOverrides(std::string client, std::string clientVersion, std::string command);

// The names from the root's child down to `cmd`, joined with "."; empty for
// the root.
std::string CommandPath(const cli::Command& cmd);

}  // namespace tessvar::requestmeta
