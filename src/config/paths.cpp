/*
 * Works out where config.json lives from environment variables read afresh on each call: a trimmed
 * TESSVAR_CONFIG_DIR wins outright, and without HOME or another usable value the result is
 * relative to the working directory.
 */
#include <string>
#include <vector>

#include "config/config.h"
#include "config/internal.h"
#include "support/env.h"
#include "support/unicode.h"

namespace tessvar::config {

std::string ConfigDir() {
  std::string override = support::TrimmedCopy(support::EnvValue("TESSVAR_CONFIG_DIR"));
  if (!override.empty()) return detail::CleanPath(override);
  // The per-user configuration directory: an absolute $XDG_CONFIG_HOME,
  // else ~/.config.
  std::string xdg = support::EnvValue("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried next.
  if (!xdg.empty() && xdg.front() == '/') return detail::CleanPath(xdg + "/tessvar");
  std::string home = support::EnvValue("HOME");
  if (!home.empty()) return detail::CleanPath(home + "/.config/tessvar");
  return ".config/tessvar";
}

std::string ConfigFilePath() { return detail::CleanPath(ConfigDir() + "/config.json"); }

}  // namespace tessvar::config
