// app create: a new open-app project from the startup template archive. The
// archive comes from the configured template host and must have the
// configured SHA-256 before anything in it is read; it is unpacked in a
// private folder of the parent folder and only its top folder is moved into
// place, so a failure leaves nothing behind. The project is then prepared
// and opened in the first editor found.
#include <fcntl.h>
#include <re2/re2.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "commands/app/internal.h"
#include "commands/app/ziplib.h"
#include "config/config.h"
#include "oidc/oidc.h"
#include "support/env.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

using support::Error;
using support::Result;

namespace {

constexpr const char* kEnvTemplateHost = "TESSVAR_APP_TEMPLATE_HOST";
constexpr const char* kEnvTemplateSHA256 = "TESSVAR_APP_TEMPLATE_SHA256";
constexpr std::string_view kTemplatePath = "/cdn/orvelle-studio-startup-master.zip";
constexpr std::string_view kTemplateArchiveName = "orvelle-studio-startup-master.zip";
constexpr std::chrono::seconds kTemplateDownloadTimeout{120};
// Limits on what a template may bring: the archive, the bytes unpacked from
// it and its entries.
constexpr int64_t kMaxTemplateArchiveBytes = int64_t{256} << 20;
constexpr int64_t kMaxTemplateUnpackedBytes = int64_t{1} << 30;
constexpr int64_t kMaxTemplateEntries = 50000;

struct createOptions {
  std::string name;
  std::string path;
};

// Writes all of `data` to `fd`.
Error writeFully(int fd, std::string_view data, const std::string& path) {
  if (!support::WriteAll(fd, data)) return support::PathError("write", path, errno);
  return {};
}

// The parent folder and whether it was the remembered default.
struct createParent {
  std::string path;
  bool usedDefault = false;
};

// Stores the parent folder as app_default_path, re-reading the
// configuration under its lock so that nothing saved meanwhile is lost.
Error saveAppDefaultPath(const config::Config& cfg, const std::string& path) {
  auto saved = config::Update(
      [&path](config::Config& c) {
        c.AppDefaultPath = path;
        return Error();
      },
      cfg.Keyring());
  return saved.error();
}

Result<createParent> resolveAppCreatePath(const cli::Command& cmd, const config::Config& cfg, const createOptions& o) {
  if (cmd.Changed("path")) {
    auto path = normalizeAndValidateAppPath(o.path);
    if (!path.ok()) return path.error();
    if (*path != cfg.AppDefaultPath) {
      if (Error err = saveAppDefaultPath(cfg, *path)) return support::WrapPrefix(err, "保存默认路径失败");
    }
    return createParent{*path, false};
  }
  const std::string& stored = cfg.AppDefaultPath;
  if (support::IsBlank(stored))
    return support::NewError("未指定 --path，且当前没有默认路径，请通过 --path 指定项目路径");
  auto path = normalizeAndValidateAppPath(stored);
  if (!path.ok()) return support::WrapPrefix(path.error(), "当前默认路径不可用，请重新通过 --path 指定项目路径");
  if (*path != stored) {
    if (Error err = saveAppDefaultPath(cfg, *path)) return support::WrapPrefix(err, "更新默认路径失败");
  }
  return createParent{*path, true};
}

Error ensurePathNotExists(const std::string& path) {
  struct stat st {};
  // A link counts as existing, whether or not it leads anywhere.
  if (::lstat(path.c_str(), &st) == 0) return support::NewError("目标目录已存在: " + path);
  if (errno != ENOENT) return support::WrapPrefix(support::PathError("stat", path, errno), "检查目标目录失败");
  return {};
}

Error ensureProjectCreated(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return support::NewError("项目创建失败，目录不存在: " + path);
    return support::WrapPrefix(support::PathError("stat", path, errno), "检查项目目录失败");
  }
  if (!S_ISDIR(st.st_mode)) return support::NewError("项目创建失败，目标路径不是目录: " + path);
  return {};
}

// A folder of our own (0700) in the parent folder that takes the download
// and the unpacked template; removed with whatever is still in it, also
// when an interrupt or SIGTERM ends the process meanwhile.
class privateFolder {
 public:
  static Result<std::unique_ptr<privateFolder>> Create(const std::string& parent) {
    auto made = support::MakeTempDirRemovedOnSignal(parent, ".tessvar-create-");
    if (!made.ok()) return made.error();
    return std::make_unique<privateFolder>(std::move(*made));
  }
  explicit privateFolder(support::SignalGuardedTempDir dir) : dir_(std::move(dir)) {}
  privateFolder(const privateFolder&) = delete;
  privateFolder& operator=(const privateFolder&) = delete;
  ~privateFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_.path, ec);  // never follows links
  }
  const std::string& path() const { return dir_.path; }

 private:
  support::SignalGuardedTempDir dir_;
};

// Moves the unpacked top folder to the project folder without ever
// replacing anything there.
Error moveIntoPlace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return support::PathError("rename", from + " " + to, e);
  // A file system without the flag: claim the name with an empty folder of
  // our own, which the rename may then replace; no interrupt in between
  // leaves that empty folder behind.
  support::FatalSignalHold hold;
  if (::mkdir(to.c_str(), 0755) != 0) return support::PathError("rename", from + " " + to, errno);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    e = errno;
    ::rmdir(to.c_str());
    return support::PathError("rename", from + " " + to, e);
  }
  return {};
}

// The entry's path below the unpack folder, cleaned ("" for the folder
// itself), or the refusal of a name that is absolute (after one leading "/")
// or holds "..".
Result<std::string> templateEntryPath(const std::string& name) {
  std::string_view rel = name;
  if (support::HasPrefix(rel, "/")) rel.remove_prefix(1);
  bool unsafe = support::HasPrefix(rel, "/");
  for (const std::string& element : support::Split(rel, "/")) unsafe = unsafe || element == "..";
  if (unsafe) return support::NewError("压缩包包含非法路径: " + name);
  std::string clean = support::CleanPath(rel);
  return clean == "." ? std::string() : clean;
}

// What an entry is and the mode it gets: folders 0755, files 0644, or 0755
// when the archive gives them any execute bit.
struct entryKind {
  bool folder = false;
  mode_t mode = 0644;
};

Result<entryKind> templateEntryKind(zip_t* za, zip_uint64_t index, const std::string& name) {
  entryKind kind;
  kind.folder = support::HasSuffix(name, "/");
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  if (Zip().file_get_external_attributes(za, index, 0, &opsys, &attrs) == 0) {
    if (opsys == ZIP_OPSYS_UNIX) {
      mode_t m = static_cast<mode_t>(attrs >> 16);
      mode_t type = m & S_IFMT;
      if (type == S_IFLNK) return support::NewError("压缩包包含符号链接: " + name);
      if (type == S_IFDIR) {
        kind.folder = true;
      } else if (type != 0 && type != S_IFREG) {
        return support::NewError("压缩包包含特殊文件: " + name);
      }
      if ((m & 0111) != 0) kind.mode = 0755;
    } else if ((attrs & 0x10) != 0) {  // the MS-DOS folder attribute
      kind.folder = true;
    }
  }
  if (kind.folder) kind.mode = 0755;
  return kind;
}

// Creates the folders of `rel` below `dest`, one by one (0755 before the
// process mask); folders already there are fine, anything else is not.
Error makeFolders(const std::string& dest, std::string_view rel) {
  std::string path = dest;
  for (const std::string& element : support::Split(rel, "/")) {
    if (element.empty()) continue;
    path += "/" + element;
    if (::mkdir(path.c_str(), 0755) == 0) continue;
    int e = errno;
    struct stat st {};
    if (e == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return support::PathError("mkdir", path, e);
  }
  return {};
}

// Copies one file entry into a new file; `budget` is what may still be
// written of the whole template.
Error writeTemplateFile(zip_t* za, zip_uint64_t index, const std::string& target, mode_t mode, int64_t& budget) {
  zip_file_t* zf = Zip().fopen_index(za, index, 0);
  if (zf == nullptr) return support::NewError(Zip().strerror(za));
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    Error err = support::PathError("open", target, errno);
    Zip().fclose(zf);
    return err;
  }
  Error copyErr;
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = Zip().fread(zf, buf, sizeof buf);
    if (n < 0) {
      copyErr = support::NewError(Zip().file_strerror(zf));
      break;
    }
    if (n == 0) break;
    if (n > budget) {
      copyErr = support::NewError(fmt::format("模板解压后超过 {} 字节上限", kMaxTemplateUnpackedBytes));
      break;
    }
    budget -= n;
    if ((copyErr = writeFully(fd, std::string_view(buf, static_cast<size_t>(n)), target))) break;
  }
  Error closeErr = ::close(fd) != 0 ? support::PathError("close", target, errno) : Error();
  int entryRC = Zip().fclose(zf);
  Error entryErr = entryRC != 0 ? support::NewError(ZipErrorText(entryRC)) : Error();
  if (copyErr) return copyErr;
  if (closeErr) return closeErr;
  return entryErr;
}

Result<std::string> unzipTemplateEntries(const std::string& archivePath, const std::string& dest) {
  if (auto err = RequireZipLibrary()) return err;
  int code = 0;
  zip_t* za = Zip().open(archivePath.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return support::NewError(ZipErrorText(code));
  // Read only: nothing to write back on close.
  std::unique_ptr<zip_t, decltype(ZipLibrary::discard)> archive(za, Zip().discard);
  zip_int64_t entries = Zip().get_num_entries(za, 0);
  if (entries > kMaxTemplateEntries) {
    return support::NewError(fmt::format("模板压缩包的条目超过 {} 个", kMaxTemplateEntries));
  }
  std::string top;
  int64_t budget = kMaxTemplateUnpackedBytes;
  for (zip_int64_t i = 0; i < entries; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = Zip().get_name(za, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return support::NewError(Zip().strerror(za));
    const std::string name = raw;
    auto rel = templateEntryPath(name);
    if (!rel.ok()) return rel.error();
    auto kind = templateEntryKind(za, index, name);
    if (!kind.ok()) return kind.error();
    if (top.empty()) top = rel->substr(0, rel->find('/'));
    // Only the template's own folder is unpacked; entries beside it are
    // passed over.
    if (top.empty() || (*rel != top && !support::HasPrefix(*rel, top + "/"))) continue;
    if (kind->folder) {
      if (Error err = makeFolders(dest, *rel)) return err;
      continue;
    }
    if (Error err = makeFolders(dest, support::PathDir(*rel) == "." ? "" : support::PathDir(*rel))) return err;
    if (Error err = writeTemplateFile(za, index, dest + "/" + *rel, kind->mode, budget)) return err;
  }
  if (top.empty()) return support::NewError("模板内容为空");
  const std::string topPath = dest + "/" + top;
  struct stat st {};
  if (::lstat(topPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return support::NewError("模板顶层不是目录: " + top);
  }
  return topPath;
}

Error runAppCreate(cli::Command& cmd, const Context& ctx, const Seams& seams, const createOptions& o) {
  std::ostream& out = cmd.Out();
  auto name = validateAppName(o.name);
  if (!name.ok()) return name.error();
  auto source = templateSourceFromEnv();
  if (!source.ok()) return source.error();
  auto cfg = ctx.loadConfig();
  if (!cfg.ok()) return cfg.error();
  auto parent = resolveAppCreatePath(cmd, *cfg, o);
  if (!parent.ok()) return parent.error();
  printAppLine(out,
               (parent->usedDefault ? "未指定 --path，已选择默认路径: " : "已将默认路径保存到配置: ") + parent->path);

  const std::string project = support::CleanPath(parent->path + "/" + *name);
  if (Error err = ensurePathNotExists(project)) return err;
  auto work = privateFolder::Create(parent->path);
  if (!work.ok()) return support::WrapPrefix(work.error(), "创建模板压缩包失败");
  const std::string archive = (*work)->path() + "/" + std::string(kTemplateArchiveName);
  if (Error err = downloadTemplateZip(seams, *source, archive)) return err;
  auto top = unzipTemplate(archive, (*work)->path());
  if (!top.ok()) return top.error();
  if (Error err = moveIntoPlace(*top, project)) return support::WrapPrefix(err, "重命名项目目录失败");
  if (Error err = ensureProjectCreated(project)) return err;
  if (::unlink(archive.c_str()) != 0) {
    return support::WrapPrefix(support::PathError("remove", archive, errno), "删除压缩包失败");
  }
  work->reset();

  printAppLine(out, "app create 执行成功");
  printAppLine(out, "项目名称: " + *name);
  printAppLine(out, "项目路径: " + project);
  prepareProjectAfterCreate(seams, out, project);

  auto ide = findPreferredIDE(seams, project);
  if (!ide) {
    printAppLine(out, "没有找到可用的 IDE 工具，请自行打开项目目录: " + project);
    return {};
  }
  printAppLine(out, "检测到可用 IDE，将使用 " + ide->displayName + " 打开项目");
  out.flush();
  if (Error err = seams.openIDECommandFunc(out, ide->program, ide->args))
    return support::WrapPrefix(err, "打开项目失败");
  return {};
}

}  // namespace

Result<std::string> validateAppName(std::string_view name) {
  // ASCII letters, digits, "_", "-" and Han characters; compiled once.
  static const re2::RE2 kAppNameRule("^[A-Za-z0-9_\\-\\p{Han}]+$");
  std::string trimmed = support::TrimmedCopy(name);
  if (trimmed.empty()) return support::NewError("--name 不能为空");
  if (!re2::RE2::FullMatch(trimmed, kAppNameRule))
    return support::NewError("--name 仅支持英文字母、汉字、数字、- 和 _");
  return trimmed;
}

Result<templateSource> templateSourceFromEnv() {
  std::string host = support::TrimmedCopy(support::EnvValue(kEnvTemplateHost));
  std::string digest = support::ToLower(support::TrimSpace(support::EnvValue(kEnvTemplateSHA256)));
  if (host.empty() || digest.empty()) {
    return support::NewError(fmt::format(
        "未配置 Veloapp 模板来源: 请设置 {}（模板下载源，如 https://cdn.example.com）和 {}（模板压缩包的 SHA-256，64 "
        "位十六进制）",
        kEnvTemplateHost, kEnvTemplateSHA256));
  }
  // The value is not repeated in the messages: it might carry a password.
  auto u = http::ParseURL(host);
  bool origin = u.ok() && !u->host.empty() && u->userinfo.empty() && (u->path.empty() || u->path == "/") &&
                host.find_first_of("?#@") == std::string::npos;
  if (!origin) {
    return support::NewError(
        fmt::format("{} 必须是只含协议、主机和端口的地址，如 https://cdn.example.com", kEnvTemplateHost));
  }
  if (u->scheme != "https" && !(u->scheme == "http" && oidc::IsLoopbackHost(u->host))) {
    return support::NewError(fmt::format("{} 必须使用 https（仅本机回环地址可用 http）", kEnvTemplateHost));
  }
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return support::NewError(fmt::format("{} 必须是 64 位十六进制的 SHA-256", kEnvTemplateSHA256));
  }
  while (support::HasSuffix(host, "/")) host.pop_back();
  return templateSource{host + std::string(kTemplatePath), digest};
}

Error downloadTemplateZip(const Seams& seams, const templateSource& source, const std::string& archivePath) {
  int fd = ::open(archivePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return support::WrapPrefix(support::PathError("open", archivePath, errno), "创建模板压缩包失败");
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) {
    if (*f >= 0) ::close(*f);
  });

  int64_t written = 0;
  Error tooLarge, saveErr;
  auto store = [&](std::string_view chunk) -> Error {
    if (written + static_cast<int64_t>(chunk.size()) > kMaxTemplateArchiveBytes) {
      tooLarge = support::NewError(fmt::format("模板压缩包超过 {} 字节上限", kMaxTemplateArchiveBytes));
      return tooLarge;
    }
    if ((saveErr = writeFully(fd, chunk, archivePath))) return saveErr;
    written += static_cast<int64_t>(chunk.size());
    return {};
  };
  // Only the body of a 200 answer is kept; any other is read and dropped.
  auto sinkFor = [&store](const http::Response& head) -> http::BodySink {
    if (head.statusCode != 200) return [](std::string_view) { return Error(); };
    return store;
  };
  auto resp = seams.getURLFunc(source.url, kTemplateDownloadTimeout, sinkFor);
  if (tooLarge) return support::WrapPrefix(tooLarge, "下载模板项目失败");
  if (saveErr) return support::WrapPrefix(saveErr, "保存模板压缩包失败");
  if (!resp.ok()) return support::WrapPrefix(resp.error(), "下载模板项目失败");
  if (resp->statusCode != 200) return support::NewError(fmt::format("下载模板项目失败: HTTP {}", resp->statusCode));
  if (!resp->streamed && !resp->body.empty()) {
    if (Error err = store(resp->body))
      return support::WrapPrefix(err, tooLarge ? "下载模板项目失败" : "保存模板压缩包失败");
  }

  // The digest of the bytes as they lie on disk, before anything opens them
  // as an archive.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return support::WrapPrefix(support::PathError("seek", archivePath, errno), "保存模板压缩包失败");
  }
  auto digest = sha256OfFd(fd, archivePath);
  if (!digest.ok()) return support::WrapPrefix(digest.error(), "保存模板压缩包失败");
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return support::WrapPrefix(support::PathError("close", archivePath, errno), "保存模板压缩包失败");
  if (*digest != source.sha256) {
    return support::NewError(
        fmt::format("下载模板项目失败: 模板压缩包 SHA-256 不匹配（期望 {}，实际 {}）", source.sha256, *digest));
  }
  return {};
}

Result<std::string> unzipTemplate(const std::string& archivePath, const std::string& dest) {
  auto top = unzipTemplateEntries(archivePath, dest);
  if (!top.ok()) return support::WrapPrefix(top.error(), "解压模板项目失败");
  return top;
}

std::optional<ideChoice> findPreferredIDE(const Seams& seams, const std::string& folder) {
  struct editor {
    const char* displayName;
    const char* command;
    std::vector<std::string> leadingArgs;
  };
  const editor editors[] = {{"Codex App", "codex", {"app"}}, {"Cursor", "cursor", {}}, {"VS Code", "code", {}}};
  for (const editor& e : editors) {
    auto program = seams.lookPathFunc(e.command);
    if (!program.ok()) continue;
    ideChoice choice{e.displayName, e.command, *program, e.leadingArgs};
    choice.args.push_back(folder);
    return choice;
  }
  return std::nullopt;
}

std::unique_ptr<cli::Command> newAppCreateCmd(const Context& ctx, const Seams& seams) {
  auto cmd = std::make_unique<cli::Command>("create", "基于Veloapp模版创建项目");
  cmd->longHelp =
      "基于Veloapp模版创建项目: 下载启动模板压缩包、校验其 SHA-256、解压到 --path 下以 --name 命名的目录，\n"
      "然后初始化 .env、package.json、git 与 npm 依赖，启动本地开发服务并用找到的 IDE 打开项目。\n"
      "\n"
      "模板来源需要两个环境变量: TESSVAR_APP_TEMPLATE_HOST（模板下载源，如 https://cdn.example.com）\n"
      "和 TESSVAR_APP_TEMPLATE_SHA256（模板压缩包的 SHA-256）。\n"
      "开发服务在命令结束后继续运行，输出追加到项目内的 .tessvar-dev.log。\n"
      "\n"
      "  tessvar app create --name my-app --path ~/projects\n"
      "  tessvar app create --name my-app2          # 使用上次保存的默认路径";
  cmd->args = cli::NoArgs();
  auto o = std::make_shared<createOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.String(&o->name, "name", "", "", "项目名称");
  f.String(&o->path, "path", "", "", "项目所在的文件夹路径");
  cmd->run = [ctx, seams, o](cli::Command& c, const std::vector<std::string>&) -> Error {
    return runAppCreate(c, ctx, seams, *o);
  };
  return cmd;
}

}  // namespace tessvar::commands::app
