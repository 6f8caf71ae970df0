// app download: one app's whole package as a local ZIP file, checked to be
// a non-empty archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "apiclient/api_error.h"
#include "commands/app/internal.h"
#include "commands/app/ziplib.h"
#include "http/http.h"
#include "keyring/dirs.h"
#include "support/context.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

using support::Error;
using support::Result;

namespace {

// Fetches one app's package and reports its size, entry count and digest. The command's run
// handler passes the parsed option and the id to runAppDownload, which looks the app up in the
// listing, settles the output path, creates its folder, downloads straight to that path and only
// then opens the file as an archive. The result struct is filled along the way and printed once,
// after the last check has passed. A failure at any step returns early, so nothing is printed as a
// success, though a file already written may remain.
struct downloadOptions {
  std::string output;
};

// AppName and Version come from the listing and may be empty; Bytes is the count the download call
// returned, and Entries and SHA256 are read back from the file on disk.
struct appDownloadResult {
  std::string AppID;
  std::string AppName;
  std::string Version;
  std::string Output;
  int64_t Bytes = 0;
  int64_t Entries = 0;
  std::string SHA256;
};

// The name and version keys are left out when empty, so a consumer must treat them as optional;
// the other five keys are always written.
support::OrderedJson appDownloadResultJson(const appDownloadResult& r) {
  support::OrderedJson j = support::OrderedJson::object();
  j["appId"] = r.AppID;
  if (!r.AppName.empty()) j["appName"] = r.AppName;
  if (!r.Version.empty()) j["version"] = r.Version;
  j["output"] = r.Output;
  j["bytes"] = r.Bytes;
  j["entries"] = r.Entries;
  j["sha256"] = r.SHA256;
  return j;
}

// Uses stat, so a symbolic link to a folder counts as a folder. A path that does not exist yields
// false, so "--output build" names a file called build unless that folder already exists, while
// "--output build/" always names a folder.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The absolute output path: "<appId>.zip" in the working folder, in the
// folder --output names (a trailing separator or an existing folder), or
// --output itself.
Result<std::string> resolveAppDownloadOutput(std::string_view appID, std::string_view output) {
  // Surrounding blanks are dropped first, so an option of blanks only behaves like one that was
  // not given.
  std::string out = support::TrimmedCopy(output);
  std::string target = out;
  bool namedByID = false;
  if (out.empty()) {
    target = std::string(appID) + ".zip";
    namedByID = true;
  } else if (support::HasSuffix(out, "/") || support::HasSuffix(out, "\\") || isFolder(out)) {
    target = out + "/" + std::string(appID) + ".zip";
    namedByID = true;
  }
  // The id comes from the server's listing; as a file name it must stay in
  // the folder it was meant for.
  if (namedByID && (appID == "." || appID == ".." || !usableInFileName(appID))) {
    return support::NewError(
        fmt::format("appId {} 不能用作文件名，请用 --output 指定输出文件路径", support::Quote(appID)));
  }
  auto abs = support::AbsPath(target);
  if (!abs.ok()) return support::WrapPrefix(abs.error(), "解析输出路径失败");
  return abs;
}

// A short hint on what a file that is no ZIP archive holds, or "".
std::string describeNonZipPayload(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[256];
  size_t got = 0;
  // One read may return fewer bytes than asked for, so the loop goes on until 256 bytes are held,
  // the file ends or a read fails. Whatever was gathered by then is still used for the hint.
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got == 0) return "";
  // Trimming and lower-casing let a page that starts with line breaks and "<!DOCTYPE" match the
  // lower-case prefixes below.
  std::string head = support::ToLower(support::TrimSpace(std::string_view(buf, got)));
  if (support::HasPrefix(head, "<!doctype") || support::HasPrefix(head, "<html")) {
    return "（内容是 HTML 页面，通常是被重定向到了登录页）";
  }
  if (support::HasPrefix(head, "{") || support::HasPrefix(head, "["))
    return "（内容是 JSON，多半是服务端返回的错误体）";
  return "";
}

// The lower-case hexadecimal SHA-256 digest of a file.
Result<std::string> fileSHA256(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::WrapPrefix(support::PathError("open", path, errno), "打开下载文件失败");
  auto digest = sha256OfFd(fd, path);
  ::close(fd);
  // The descriptor is closed before the result is looked at, so the failure path leaks nothing.
  if (!digest.ok()) return support::WrapPrefix(digest.error(), "计算 sha256 失败");
  return digest;
}

// Filled only when every check has passed, so entries is at least 1 here.
struct verifiedZip {
  int64_t entries = 0;
  std::string sha256;
};

// Checks that the file is a ZIP archive with at least one entry. A file
// that fails stays where it is, for inspection.
Result<verifiedZip> verifyDownloadedAppZip(const std::string& path, int64_t bytes) {
  // Tested before the archive is opened, so an empty answer gets its own message instead of the
  // one about an invalid ZIP file.
  if (bytes <= 0) {
    return support::NewError(fmt::format("下载到 0 字节: {}（服务端未返回内容，请重试或确认 appId）", path));
  }
  if (auto err = RequireZipLibrary()) return err;
  int code = 0;
  zip_t* za = Zip().open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) {
    return support::NewError(fmt::format(
        "下载到的不是合法 zip({} 字节): {}{}，可能是登录态失效或无 STATIC_OPEN_APP 更新权限；文件已保留供排查", bytes,
        path, describeNonZipPayload(path)));
  }
  // The count has to be taken now, because a successful close frees the handle.
  zip_int64_t entries = Zip().get_num_entries(za, 0);
  // A failed close leaves the handle allocated. Its error text belongs to the handle, so the text
  // is copied into an Error first and discard frees the handle afterwards.
  if (Zip().close(za) != 0) {
    Error err = support::NewError(Zip().error_strerror(Zip().get_error(za)));
    Zip().discard(za);
    return support::WrapPrefix(err, "关闭 zip 失败");
  }
  if (entries <= 0) {
    return support::NewError(fmt::format("下载到的 zip 没有任何条目({} 字节): {}，服务端可能返回了空包", bytes, path));
  }
  // Opens the file a second time and hashes all its bytes, so the digest covers the archive as
  // stored on disk and not its unpacked entries.
  auto digest = fileSHA256(path);
  if (!digest.ok()) return digest.error();
  return verifiedZip{entries, *digest};
}

// Picks the prefix by cause: a 401 or 403 points at the login or the missing update permission, a
// client timeout or passed deadline at the timeout variable, and the rest gets a plain prefix. The
// original error is wrapped in each case.
Error normalizeAppDownloadError(const Error& err) {
  if (apiclient::IsStatusCode(err, 401) || apiclient::IsStatusCode(err, 403)) {
    return support::WrapPrefix(
        err, "download 失败: 认证失效或缺少 STATIC_OPEN_APP 更新权限（该端点要求 UPDATE，只读账号不可用）");
  }
  if (support::Is(err, http::ErrClientTimeout()) || support::Is(err, support::ErrDeadlineExceeded())) {
    return support::WrapPrefix(err, "download 超时: 包较大或网络较慢，可用 TESSVAR_DOWNLOAD_TIMEOUT=<秒> 调大后重试");
  }
  return support::WrapPrefix(err, "download 失败");
}

// JSON mode writes a single document and returns, so no text line mixes with output that a script
// parses.
void printDownloadResult(std::ostream& out, const appDownloadResult& r, bool json) {
  if (json) {
    out << support::WriteJsonIndent(appDownloadResultJson(r)) << "\n";
    return;
  }
  printAppLine(out, "app download 执行成功");
  printAppLine(out, "appId: " + r.AppID);
  if (!r.AppName.empty()) printAppLine(out, "名称: " + r.AppName);
  if (!r.Version.empty()) printAppLine(out, "版本: " + r.Version);
  printAppLine(out, "输出: " + r.Output);
  printAppLine(out, fmt::format("大小: {} 字节", r.Bytes));
  printAppLine(out, fmt::format("条目: {} 个", r.Entries));
  printAppLine(out, "sha256: " + r.SHA256);
}

Error runAppDownload(cli::Command& cmd, const Context& ctx, const downloadOptions& o, const std::string& arg) {
  // The format is settled before the client is made, so an unsupported --format fails without a
  // request or a file.
  auto json = appOutputIsJSON(ctx, "download");
  if (!json.ok()) return json.error();
  appDownloadResult r;
  r.AppID = support::TrimmedCopy(arg);
  if (r.AppID.empty()) return support::NewError("appId 不能为空");
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  apiclient::Client& c = **client;

  // The app must be listed before anything is written.
  auto lookup = findOpenAppByID(c, r.AppID);
  if (!lookup.ok()) return normalizeAppPublishRemoteError("list", lookup.error());
  // A lookup can succeed without finding the app; seen then tells how many distinct ids were
  // compared.
  if (!lookup->app) {
    return support::NewError(
        fmt::format("appId {} 在当前环境不存在（共 {} 个 Veloapp）。先执行 tessvar app list 查看可用 appId",
                    support::Quote(r.AppID), lookup->seen));
  }
  r.AppName = lookup->app->AppName;
  r.Version = lookup->app->Version;

  auto output = resolveAppDownloadOutput(r.AppID, o.output);
  if (!output.ok()) return output.error();
  r.Output = *output;
  // Comes after the lookup and the path check, so an unknown id or an unusable file name leaves no
  // new folder behind.
  if (Error err = keyring::MakeDirAll(support::PathDir(r.Output), 0755)) {
    return support::WrapPrefix(err, "创建输出目录失败");
  }
  // The id is escaped as a query value, so a character such as "&" in it cannot start another
  // parameter.
  auto bytes = c.DoDownload("GET", "/api/open-apps/download?appId=" + support::QueryEscape(r.AppID), "", r.Output, {});
  if (!bytes.ok()) return normalizeAppDownloadError(bytes.error());
  r.Bytes = *bytes;
  auto verified = verifyDownloadedAppZip(r.Output, r.Bytes);
  if (!verified.ok()) return verified.error();
  r.Entries = verified->entries;
  r.SHA256 = verified->sha256;
  printDownloadResult(cmd.Out(), r, *json);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newAppDownloadCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("download <appId>", "下载 Veloapp 整包 zip");
  cmd->longHelp =
      "把平台上某个 Veloapp 的整包下载为本地 zip。\n"
      "\n"
      "zip 内是该 app 的全部静态资源（index.html、settings.json、page-assets/**、\n"
      "各 js bundle 等），与远端对象存储里的单个 zip 对象一致。\n"
      "\n"
      "  tessvar app list                      # 先查 appId\n"
      "  tessvar app download <appId>          # 写到 ./<appId>.zip\n"
      "  tessvar app download <appId> --output ./build/app.zip\n"
      "  tessvar app download <appId> -f json\n"
      "\n"
      "权限:该端点要求 STATIC_OPEN_APP + UPDATE(不是 READ),只读账号无法使用。\n"
      "超时:默认 600 秒,慢网络下载大包可用 TESSVAR_DOWNLOAD_TIMEOUT=1200 调大。\n"
      "已知 caveat:settings.json 在远端是独立对象,若经 app settings 接口改过,\n"
      "zip 内的那份可能仍是旧版本。";
  cmd->args = cli::ExactArgs(1);
  // The flag set keeps a raw pointer into these options and run reads them later, so the lambda
  // shares ownership to keep them alive after this function returns.
  auto o = std::make_shared<downloadOptions>();
  cmd->Flags().String(&o->output, "output", "", "",
                      "输出文件路径；为空时写到当前目录 ./<appId>.zip，传目录则在目录下生成 <appId>.zip");
  cmd->run = [ctx, o](cli::Command& c, const std::vector<std::string>& args) -> Error {
    // args[0] exists because ExactArgs(1) is set on the command.
    return runAppDownload(c, ctx, *o, args[0]);
  };
  return cmd;
}

}  // namespace tessvar::commands::app
