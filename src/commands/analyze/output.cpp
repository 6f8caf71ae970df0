#include "commands/analyze/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ostream>

#include "support/files.h"
#include "support/outfile.h"
#include "support/stdout.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::analyze {

namespace {

using support::Error;

// The writer's view of a temporary file of the shared output-file module,
// which an interrupt removes until it is renamed into place.
class RealTempFile : public AnalysisTempFile {
 public:
  explicit RealTempFile(support::StreamedFile file) : file_(std::move(file)) {}
  Error Chmod(mode_t mode) override { return file_.Chmod(mode); }
  Error Close() override { return file_.Close(); }
  std::string Name() const override { return file_.Path(); }
  Error Sync() override { return file_.Sync(); }
  support::Result<size_t> Write(std::string_view data) override {
    if (Error err = file_.Write(data)) return err;
    return data.size();
  }

 private:
  support::StreamedFile file_;
};

}  // namespace

AnalysisFileOps RealAnalysisFileOps() {
  AnalysisFileOps ops;
  ops.createTemp = [](const std::string& dir,
                      const std::string& pattern) -> support::Result<std::unique_ptr<AnalysisTempFile>> {
    size_t star = pattern.rfind('*');
    std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
    std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
    auto tf = support::StreamedFile::CreateIn(dir, prefix, suffix, 0600);
    if (!tf.ok()) return tf.error();
    return std::unique_ptr<AnalysisTempFile>(std::make_unique<RealTempFile>(std::move(*tf)));
  };
  ops.replace = replaceAnalysisFile;
  ops.remove = [](const std::string& path) -> Error {
    if (::unlink(path.c_str()) != 0) return support::PathError("remove", path, errno);
    return {};
  };
  ops.stat = [](const std::string& path) -> support::Result<mode_t> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return support::PathError("stat", path, errno);
    return static_cast<mode_t>(st.st_mode & 07777);
  };
  return ops;
}

Error replaceAnalysisFile(const std::string& tempPath, const std::string& target) {
  // rename(2) replaces the target in one step; the directory is synced so
  // the new entry is on disk when this returns.
  return support::ReplaceFile(tempPath, target);
}

Error writeAnalysisFileWithOps(const std::string& path, const DocumentProducer& produce, const AnalysisFileOps& ops) {
  mode_t mode = 0644;
  auto st = ops.stat(path);
  if (st.ok()) {
    mode = *st;
  } else if (!support::IsNotExist(st.error())) {
    return support::WrapPrefix(st.error(), "检查现有输出文件失败");
  }

  std::string dir = ".";
  std::string base = path;
  if (size_t slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  std::string pattern = ".";
  pattern.append(base).append(".tmp-*");
  auto created = ops.createTemp(dir, pattern);
  if (!created.ok()) return support::WrapPrefix(created.error(), "创建输出临时文件失败");
  std::unique_ptr<AnalysisTempFile> file = std::move(created).value();
  const std::string tempPath = file->Name();
  bool closed = false;

  auto fail = [&](Error err) -> Error {
    std::vector<Error> errs{err};
    if (!closed) {
      closed = true;
      if (Error c = file->Close()) {
        errs.push_back(support::WrapPrefix(c, "关闭待清理的输出临时文件失败"));
      }
    }
    if (Error r = ops.remove(tempPath); r && !support::IsNotExist(r)) {
      errs.push_back(support::WrapPrefix(r, fmt::format("清理输出临时文件 {} 失败", support::Quote(tempPath))));
    }
    return errs.size() == 1 ? errs[0] : support::Join(errs);
  };

  Error writeErr;
  Error produced = produce([&](std::string_view piece) -> Error {
    auto n = file->Write(piece);
    if (!n.ok()) {
      writeErr = n.error();
      return writeErr;
    }
    if (*n != piece.size()) {
      writeErr = support::NewError("short write");
      return writeErr;
    }
    return {};
  });
  if (writeErr) return fail(support::WrapPrefix(writeErr, "写入输出临时文件失败"));
  if (produced) return fail(produced);
  if (Error err = file->Chmod(mode)) return fail(support::WrapPrefix(err, "设置输出临时文件权限失败"));
  if (Error err = file->Sync()) return fail(support::WrapPrefix(err, "同步输出临时文件失败"));
  closed = true;
  if (Error err = file->Close()) return fail(support::WrapPrefix(err, "关闭输出临时文件失败"));
  if (Error err = ops.replace(tempPath, path)) return fail(support::WrapPrefix(err, "替换输出文件失败"));
  return {};
}

Error writeAnalysisFile(const std::string& path, const DocumentProducer& produce) {
  return writeAnalysisFileWithOps(path, produce, RealAnalysisFileOps());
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
