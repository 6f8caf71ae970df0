#include <string>
#include <vector>

#include "config/config.h"
#include "config/internal.h"
#include "support/env.h"
#include "support/unicode.h"

namespace tessvar::config {
namespace detail {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // dropped
    } else if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace detail

namespace {}  // namespace

std::string ConfigDir() {
  std::string override = support::TrimmedCopy(support::EnvValue("TESSVAR_CONFIG_DIR"));
  if (!override.empty()) return detail::CleanPath(override);
  // The per-user configuration directory: an absolute $XDG_CONFIG_HOME,
  // else ~/.config.
  std::string xdg = support::EnvValue("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return detail::CleanPath(xdg + "/tessvar");
  std::string home = support::EnvValue("HOME");
  if (!home.empty()) return detail::CleanPath(home + "/.config/tessvar");
  return ".config/tessvar";
}

std::string ConfigFilePath() { return detail::CleanPath(ConfigDir() + "/config.json"); }

}  // namespace tessvar::config
