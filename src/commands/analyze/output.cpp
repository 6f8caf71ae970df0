#include "commands/analyze/output.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <cerrno>
#include <ostream>

#include "support/files.h"
#include "support/outfile.h"
#include "support/stdout.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::analyze {

using support::Error;

Error writeAnalysisFile(const std::string& path, const DocumentProducer& produce) {
  // A replaced file keeps its permission bits; a new one gets 0644.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    mode = static_cast<mode_t>(st.st_mode & 07777);
  } else if (Error err = support::PathError("stat", path, errno); !support::IsNotExist(err)) {
    return support::WrapPrefix(err, "检查现有输出文件失败");
  }
  // ".<name>.tmp-<random>" beside the target: until it is renamed into
  // place, it is removed on any failure and by an interrupt.
  auto created = support::StreamedFile::Create(path, 0600);
  if (!created.ok()) return support::WrapPrefix(created.error(), "创建输出临时文件失败");
  support::StreamedFile& file = *created;

  Error writeErr;
  Error produced = produce([&](std::string_view piece) -> Error {
    writeErr = file.Write(piece);
    return writeErr;
  });
  if (writeErr) return support::WrapPrefix(writeErr, "写入输出临时文件失败");
  if (produced) return produced;
  if (Error err = file.Chmod(mode)) return support::WrapPrefix(err, "设置输出临时文件权限失败");
  if (Error err = file.Sync()) return support::WrapPrefix(err, "同步输出临时文件失败");
  if (Error err = file.Close()) return support::WrapPrefix(err, "关闭输出临时文件失败");
  // The rename replaces the target in one step; the folder is synced so the
  // new entry is on disk when this returns.
  if (Error err = file.Commit()) return support::WrapPrefix(err, "替换输出文件失败");
  return {};
}

Error writeAnalysisResult(cli::Command& cmd, const std::string& outputPath, const analysis::Result& result) {
  std::string format;
  if (cli::Flag* f = cmd.LookupFlag("format")) format = f->ValueString();
  std::string canon = support::ToLower(support::TrimSpace(format));
  if (!canon.empty() && canon != "auto" && canon != "json") {
    return support::NewError(fmt::format("analyze 只输出 analysis/v1 JSON，不支持 -f {}", format));
  }
  if (Error err = analysis::CheckEncodable(result)) {
    return support::WrapPrefix(err, "序列化分析结果失败");
  }

  std::string_view trimmed = support::TrimSpace(outputPath);
  if (trimmed.empty() || outputPath == "-") {
    auto doc = analysis::EncodeResultString(result);
    if (!doc.ok()) return support::WrapPrefix(doc.error(), "序列化分析结果失败");
    std::ostream& out = cmd.Out();
    out.write(doc->data(), static_cast<std::streamsize>(doc->size()));
    return support::FlushStdout(out);
  }

  Error err = writeAnalysisFile(outputPath,
                                [&](const analysis::ChunkSink& sink) { return analysis::EncodeResult(result, sink); });
  if (err) {
    return support::WrapPrefix(err, fmt::format("写入输出文件 {} 失败", support::Quote(outputPath)));
  }
  cmd.Err() << "结果已写入 " << outputPath << "\n";
  return {};
}

}  // namespace tessvar::commands::analyze
