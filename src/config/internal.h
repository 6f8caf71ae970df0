// Helpers shared by the files of this package.
#pragma once

#include <string>
#include <string_view>

#include "support/paths.h"

namespace tessvar::config::detail {

// The lexical clean of support/paths.h.
inline std::string CleanPath(std::string_view path) { return support::CleanPath(path); }

}  // namespace tessvar::config::detail

#include <sys/types.h>

#include <optional>
#include <vector>

#include "config/config.h"
#include "support/json.h"

namespace tessvar::config::detail {

// The mode change of saved files; tests replace it to see failures.
using ChmodFunc = int (*)(const char* path, mode_t mode);
ChmodFunc& ChmodHook();

// The file's JSON form (secret values left out) and its reading (unknown
// keys ignored, key names matched without regard to case, legacy secret
// members read). Load's defaults (empty map, interval 600) are not applied.
support::OrderedJson ConfigToFileJson(const Config& cfg);
support::Result<Config> ConfigFromFileJson(const support::Json& doc);

// A profile's credential-store entry: {"password", "token",
// "oidc_credentials"}, each left out when empty; nullopt when the profile
// holds no secret value at all.
std::optional<std::string> EncodeSecretEntry(const Profile& p);
// Fills the profile's secret values that it does not hold yet.
support::Error ApplySecretEntry(std::string_view value, Profile& p);

}  // namespace tessvar::config::detail
