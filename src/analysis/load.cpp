#include <fcntl.h>
#include <fmt/format.h>
#include <cerrno>

#include "analysis/loaders.h"
#include "support/files.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

namespace {

constexpr size_t kSniffBytes = 4096;

std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return support::ToLower(std::string_view(path).substr(dot));
}

}  // namespace

support::Result<Table> LoadFile(const std::string& path, const std::string& format,
                                const std::optional<std::vector<std::string>>& nullValues) {
  auto readError = [&](const support::Error& cause) {
    return support::WrapPrefix(cause, fmt::format("读取输入文件 {} 失败", support::Quote(path)));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return readError(support::PathError("open", path, errno));
  Input in(fd, path);

  // A UTF-8 byte-order mark is not part of the content.
  if (support::Error err = in.Want(3)) return readError(err);
  if (in.end - in.pos >= 3 && static_cast<unsigned char>(in.data()[0]) == 0xEF &&
      static_cast<unsigned char>(in.data()[1]) == 0xBB && static_cast<unsigned char>(in.data()[2]) == 0xBF) {
    in.pos += 3;
  }

  std::string chosen = support::ToLower(support::TrimSpace(format));
  if (chosen.empty() || chosen == "auto") {
    std::string ext = Extension(path);
    if (ext == ".csv") {
      chosen = "csv";
    } else if (ext == ".json") {
      chosen = "json";
    } else {
      if (support::Error err = in.Want(kSniffBytes)) {
        return support::WrapPrefix(err, "检测输入格式失败");
      }
      chosen = "csv";
      size_t avail = std::min(kSniffBytes, in.end - in.pos);
      for (size_t i = 0; i < avail; ++i) {
        char c = in.data()[in.pos + i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '{' || c == '[') chosen = "json";
        break;
      }
    }
  }

  NullSet nulls(nullValues);
  if (chosen == "csv") return LoadCSV(in, nulls);
  if (chosen == "json") return LoadJSON(in, nulls);
  return support::NewError(fmt::format("不支持的输入格式 {}，可选: auto, csv, json", support::Quote(format)));
}

}  // namespace tessvar::analysis
