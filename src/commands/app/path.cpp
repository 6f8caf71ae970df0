// Project folders named on the command line.
#include <sys/stat.h>

#include <cerrno>

#include "commands/app/internal.h"
#include "support/env.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

using support::Error;
using support::Result;

// Turns the --path value into the absolute path of an existing directory and tests whether text
// can be part of a file name. normalizeAndValidateAppPath calls expandHome before AbsPath, so a
// leading ~ is not taken for a folder name. Only "~" and "~/..." expand; "~bob/x" passes through
// unchanged.
Result<std::string> expandHome(std::string_view path) {
  if (path != "~" && !support::HasPrefix(path, "~/")) return std::string(path);
  std::string home = support::EnvValue("HOME");
  if (home.empty()) return support::NewError("$HOME is not defined");
  if (path == "~") return home;
  return support::CleanPath(home + "/" + std::string(path.substr(2)));
}

Result<std::string> normalizeAndValidateAppPath(std::string_view path) {
  std::string_view trimmed = support::TrimSpace(path);
  if (trimmed.empty()) return support::NewError("--path 不能为空");
  // The stat below takes a C string, which ends at the first NUL; it would check a shorter path
  // than the one returned.
  if (path.find('\0') != std::string_view::npos) return support::NewError("--path 不能包含空字符");
  auto expanded = expandHome(trimmed);
  if (!expanded.ok()) return support::WrapPrefix(expanded.error(), "解析 --path 失败");
  auto abs = support::AbsPath(*expanded);
  if (!abs.ok()) return support::WrapPrefix(abs.error(), "--path 不是合法路径");
  struct stat st {};
  if (::stat(abs->c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT) return support::NewError("--path 对应的目录不存在: " + *abs);
    return support::WrapPrefix(support::PathError("stat", *abs, e), "检查 --path 失败");
  }
  if (!S_ISDIR(st.st_mode)) return support::NewError("--path 必须是目录: " + *abs);
  return abs;
}

bool usableInFileName(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    support::DecodedRune r = support::DecodeRune(text, i);
    // Whole runes are tested, not bytes: "À" is C3 80 in UTF-8, and its second byte must not count
    // as the control character U+0080.
    if (r.valid && (r.rune < 0x20 || r.rune == 0x7f || (r.rune >= 0x80 && r.rune <= 0x9f))) return false;
    if (r.rune == '/' || r.rune == '\\') return false;
    i += r.size;
  }
  return true;
}

}  // namespace tessvar::commands::app
