// app publish: build the project, pack dist, upload the archive, then create
// a new app or update an existing one with it.
#include <sys/stat.h>

#include <cerrno>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "apiclient/server_version.h"
#include "cmdcore/serverversion/serverversion.h"
#include "cmdcore/version.h"
#include "commands/app/internal.h"
#include "commands/common/apifetch.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

using support::Error;
using support::Json;
using support::Result;

namespace {

// The lowest server version that may have its copy of settings.json
// overwritten.
constexpr std::string_view kSettingsOverwriteMinVersion = "8.3.2";

// The flag values as typed. newAppPublishCmd binds the flags to these fields, and runAppPublish
// trims and checks them when the command runs.
struct publishOptions {
  std::string path;
  std::string appID;
  // Sent to the server only for a create. In an update by --app-id the name merely appears in the
  // printed result.
  std::string appName;
  // Goes into the create request only; an update does not send it.
  std::string description;
  // Has no effect when an appID is given, because the target is then already settled.
  bool updateIfExists = false;
  // Counts only if the flag was really given; otherwise the question at the console decides.
  bool overwriteSettings = false;
  bool skipBuild = false;
};

// The result of one publish, in its JSON member order.
struct appPublishResult {
  // Either "create" or "update". It is settled before packing, since the treatment of
  // settings.json depends on it.
  std::string Operation;
  std::string AppID;
  std::string AppName;
  std::string Version;
  // The bare file name of the archive, such as dist.1.4.0.zip, without its folder.
  std::string Artifact;
  std::string FileKey;
  std::string URL;
  // One of "not-present", "included-for-create", "overwritten" and "preserved".
  std::string SettingsAction;
};

support::OrderedJson appPublishResultJson(const appPublishResult& r) {
  support::OrderedJson j = support::OrderedJson::object();
  j["operation"] = r.Operation;
  j["appId"] = r.AppID;
  // The name can be empty only in an update by --app-id without --app-name; the member is then
  // left out.
  if (!r.AppName.empty()) j["appName"] = r.AppName;
  j["version"] = r.Version;
  j["artifact"] = r.Artifact;
  j["fileKey"] = r.FileKey;
  j["url"] = r.URL;
  j["settingsAction"] = r.SettingsAction;
  return j;
}

// Reads a JSON object file's text members (missing or null: empty). A
// top-level null is an object without members.
Result<std::vector<std::string>> readTextMembers(std::string_view content, const std::vector<std::string>& keys) {
  auto doc = support::ParseJson(content);
  if (!doc.ok()) return doc.error();
  // Sized to the keys at once, so result i belongs to key i and callers may index it even when the
  // document is null or a member is missing.
  std::vector<std::string> out(keys.size());
  if (doc->is_null()) return out;
  if (!doc->is_object()) return jsonWrongKind(*doc, "an object");
  for (size_t i = 0; i < keys.size(); ++i) {
    const Json* v = support::JsonMember(*doc, keys[i]);
    if (v == nullptr || v->is_null()) continue;
    // A value of the wrong type is an error and is not treated as missing, so a version written as
    // the number 1 is reported.
    if (!v->is_string()) return jsonWrongKind(*v, "field " + keys[i] + " of type string");
    out[i] = v->get<std::string>();
  }
  return out;
}

// The trimmed "version" of the project's package.json.
Result<std::string> readPackageVersion(const std::string& project) {
  const std::string file = project + "/package.json";
  auto content = support::ReadFile(file);
  if (!content.ok()) {
    // A missing file gets its own message with the path; other read failures keep their cause.
    if (support::IsNotExist(content.error())) return support::NewError("package.json 缺失: " + file);
    return support::WrapPrefix(content.error(), "读取 package.json 失败");
  }
  auto members = readTextMembers(*content, {"version"});
  if (!members.ok()) return support::WrapPrefix(members.error(), "解析 package.json 失败");
  std::string version = support::TrimmedCopy((*members)[0]);
  if (version.empty()) return support::NewError("package.json 中 version 不能为空");
  // The version names the archive file; it must not lead anywhere else.
  if (!usableInFileName(version)) {
    return support::NewError("package.json 中 version 不能用作文件名: " + support::Quote(version));
  }
  return version;
}

// The app name from public/settings.json ("name", else "title"), else the
// project folder's name.
Result<std::string> resolvePublishAppName(const std::string& project) {
  // Only a missing file or blank texts lead to the folder's name. A settings.json that cannot be
  // read or parsed stops the publish, so a damaged file does not create an app under an unexpected
  // name.
  auto content = support::ReadFile(project + "/public/settings.json");
  if (!content.ok()) {
    if (support::IsNotExist(content.error())) return support::PathBase(project);
    return support::WrapPrefix(content.error(), "读取 public/settings.json 失败");
  }
  auto members = readTextMembers(*content, {"name", "title"});
  if (!members.ok()) return support::WrapPrefix(members.error(), "解析 public/settings.json 失败");
  // The order of the keys is the order of preference: a blank "name" with the title "Sales" gives
  // "Sales".
  for (const std::string& candidate : *members) {
    std::string name = support::TrimmedCopy(candidate);
    if (!name.empty()) return name;
  }
  return support::PathBase(project);
}

// The caller picks the writer. runProcess sends the build's standard output and standard error to
// it through one pipe, so both arrive there.
Error runNpmBuild(const Seams& seams, const std::string& project, std::ostream& output) {
  auto npm = seams.lookPathFunc("npm");
  if (!npm.ok()) return support::NewError("未找到 npm，请先安装 npm 后重试");
  Error err = runProcess(processSpec{.program = *npm, .args = {"run", "build"}, .dir = project, .output = &output});
  if (err) return support::WrapPrefix(err, "npm run build 失败");
  return {};
}

// Also runs after --skip-build, where it is the check that a built dist is there at all.
Error checkDistIndex(const std::string& project) {
  const std::string index = project + "/dist/index.html";
  struct stat st {};
  if (::stat(index.c_str(), &st) != 0) {
    if (errno == ENOENT) return support::NewError("dist/index.html 不存在，请确认构建成功");
    return support::WrapPrefix(support::PathError("stat", index, errno), "检查 dist/index.html 失败");
  }
  if (S_ISDIR(st.st_mode)) return support::NewError("dist/index.html 不是文件");
  return {};
}

// Whether the user wants the platform's settings.json overwritten: the
// flag when given, else the answer at a console, else no.
bool resolveAppPublishSettingsOverwrite(const cli::Command& cmd, const publishOptions& o, const Context& ctx,
                                        const Seams& seams) {
  // An explicit --overwrite-settings=false counts as an answer too and skips the question.
  if (cmd.Changed("overwrite-settings")) return o.overwriteSettings;
  std::ostream& err = cmd.Err();
  // With nobody there to answer, the online settings are kept. This notice and the question go to
  // the error stream, so JSON on the standard output stays parseable.
  if (!seams.stdinIsTerminalFunc()) {
    err << "构建产物包含 settings.json；当前为非交互环境，默认不覆盖线上设置\n";
    return false;
  }
  err << "构建产物包含 settings.json，是否覆盖线上 settings.json？[y/N]: ";
  err.flush();
  std::string line;
  if (ctx.in != nullptr) {
    // Cleared first so that an old value is not reported as the cause; if the read sets none, EIO
    // stands in.
    errno = 0;
    std::getline(*ctx.in, line);
    // Only a real read failure counts here. End of input leaves the line empty, which is taken as
    // a no further down.
    if (ctx.in->bad()) {
      err << "读取确认失败，默认不覆盖线上设置: " << support::ErrnoText(errno != 0 ? errno : EIO) << "\n";
      return false;
    }
  }
  std::string answer = support::ToLower(support::TrimSpace(line));
  // Anything but these three answers means no, also an empty line.
  if (answer == "y" || answer == "yes" || answer == "是") return true;
  err << "未确认覆盖，保留线上 settings.json\n";
  return false;
}

// Whether the server is recent enough to have settings.json overwritten;
// every refusal is one line on `err`.
bool appPublishSettingsOverwriteSupported(apiclient::Client& client, std::ostream& err) {
  auto body = apiclient::GetServerVersion(client);
  if (!body.ok()) {
    printAppLine(err, "无法查询 BI 版本，默认不覆盖线上 settings.json: " + body.error().Message());
    return false;
  }
  auto info = cmdcore::serverversion::ParseServerVersionInfo(*body);
  if (!info.ok()) {
    printAppLine(err, "无法解析 BI 版本，默认不覆盖线上 settings.json: " + info.error().Message());
    return false;
  }
  std::string version = support::TrimmedCopy(info->Version);
  if (version.empty()) {
    printAppLine(err, "BI 未返回 version，默认不覆盖线上 settings.json");
    return false;
  }
  // Only a result below zero refuses, so 8.3.2 itself is accepted.
  if (cmdcore::CompareVersions(version, kSettingsOverwriteMinVersion) < 0) {
    printAppLine(err, fmt::format("当前 BI 版本为 {}；--overwrite-settings 仅支持 BI >= {}，默认保留线上 settings.json",
                                  version, kSettingsOverwriteMinVersion));
    return false;
  }
  return true;
}

// The first member that is text and not blank, untrimmed.
std::optional<std::string> firstNonBlankText(const std::vector<const Json*>& candidates) {
  for (const Json* v : candidates) {
    if (v != nullptr && v->is_string() && !support::IsBlank(v->get_ref<const std::string&>())) {
      return v->get<std::string>();
    }
  }
  return std::nullopt;
}

// Returns the key under which the server holds the archive; the create or update request then
// refers to the upload by it.
Result<std::string> uploadOpenAppArtifact(apiclient::Client& client, const std::string& archivePath) {
  auto body = client.DoMultipartWithHeaders("POST", "/api/open-apps/upload", {{"file", archivePath}}, {}, {});
  if (!body.ok()) return body.error();
  auto decoded = unwrapEvalResult(*body);
  if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "解析 upload 响应失败");
  const Json* response = support::JsonMember(*decoded, "response");
  // The key is accepted in three places, in this order: "fileKey" at the top, "response" as plain
  // text, and "fileKey" inside "response". Blank text in one place does not hide a key in the
  // next.
  auto key = firstNonBlankText({support::JsonMember(*decoded, "fileKey"), response,
                                response != nullptr ? support::JsonMember(*response, "fileKey") : nullptr});
  if (!key) return support::NewError("upload 响应中未找到 fileKey");
  return *key;
}

Result<std::string> createOpenApp(apiclient::Client& client, const Json& body) {
  auto answer = client.Do("POST", "/api/open-apps/create", support::WriteJson(body));
  if (!answer.ok()) return answer.error();
  auto decoded = unwrapEvalResult(*answer);
  if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "解析 create 响应失败");
  const Json* response = support::JsonMember(*decoded, "response");
  // The id may be the "response" text itself or the "appId" inside it.
  auto id = firstNonBlankText({response, response != nullptr ? support::JsonMember(*response, "appId") : nullptr});
  if (!id) return support::NewError("create 响应中未找到 response");
  return *id;
}

// The case is recognised by the text of the message, so it depends on the wording of the server.
bool isAppNameTakenError(const Error& err) { return err.Message().find("应用名称已存在") != std::string::npos; }

void printPublishResult(std::ostream& out, const appPublishResult& r, const std::string& archivePath, bool json) {
  if (json) {
    out << support::WriteJsonIndent(appPublishResultJson(r)) << "\n";
    return;
  }
  printAppLine(out, "app publish 执行成功");
  printAppLine(out, "操作: " + r.Operation);
  printAppLine(out, "appId: " + r.AppID);
  if (!r.AppName.empty()) printAppLine(out, "app 名称: " + r.AppName);
  printAppLine(out, "版本: " + r.Version);
  // The text form shows the full path of the archive, while the JSON form carries the file name
  // alone.
  printAppLine(out, "压缩包: " + archivePath);
  printAppLine(out, "settings.json: " + r.SettingsAction);
  printAppLine(out, "访问地址: " + r.URL);
}

// Local checks and the build come before the client is obtained, so a broken project fails without
// a request. Operation, settings.json, archive, upload and the final request then follow in this
// order, because each needs what the earlier ones settled.
Error runAppPublish(cli::Command& cmd, const Context& ctx, const Seams& seams, const publishOptions& o) {
  auto json = appOutputIsJSON(ctx, "publish");
  if (!json.ok()) return json.error();
  // The id is part of the app's address: refuse one that is no path
  // segment before anything runs.
  std::string appID = support::TrimmedCopy(o.appID);
  if (!appID.empty()) {
    if (auto segment = support::PathSegmentID(appID); !segment.ok()) return segment.error();
  }
  auto project = normalizeAndValidateAppPath(o.path);
  if (!project.ok()) return project.error();
  auto version = readPackageVersion(*project);
  if (!version.ok()) return version.error();
  if (!o.skipBuild) {
    // In JSON mode the build's output goes to the error stream, so that the standard output holds
    // nothing but the result.
    if (Error err = runNpmBuild(seams, *project, *json ? cmd.Err() : cmd.Out())) return err;
  }
  if (Error err = checkDistIndex(*project)) return err;
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  apiclient::Client& c = **client;

  appPublishResult r;
  r.Version = *version;
  // A given id always means an update; no lookup by name takes place.
  if (!appID.empty()) {
    r.Operation = "update";
    r.AppID = appID;
    r.AppName = support::TrimmedCopy(o.appName);
  } else {
    r.AppName = support::TrimmedCopy(o.appName);
    if (r.AppName.empty()) {
      auto resolved = resolvePublishAppName(*project);
      if (!resolved.ok()) return resolved.error();
      r.AppName = *resolved;
    }
    r.Operation = "create";
    if (o.updateIfExists) {
      // A failed lookup is not reported: the publish goes on as a create.
      auto found = findOpenAppByName(c, r.AppName);
      if (found.ok() && found->has_value()) {
        r.Operation = "update";
        r.AppID = (*found)->AppID;
      }
    }
  }

  // Looked up only after the build, which may have changed what dist contains.
  auto hasSettings = distContainsSettings(*project);
  if (!hasSettings.ok()) return hasSettings.error();
  bool includeSettings = true;
  r.SettingsAction = "not-present";
  if (*hasSettings) {
    // A new app has no online settings to lose, so the user is not asked.
    if (r.Operation == "create") {
      r.SettingsAction = "included-for-create";
    } else if (resolveAppPublishSettingsOverwrite(cmd, o, ctx, seams) &&
               appPublishSettingsOverwriteSupported(c, cmd.Err())) {
      // Reached only when the user agreed and the server supports it. The server is asked second,
      // so a no from the user saves that request.
      r.SettingsAction = "overwritten";
    } else {
      r.SettingsAction = "preserved";
      includeSettings = false;
    }
  }

  // readPackageVersion has already refused separators and control characters, so the version
  // cannot lead the archive out of the project folder: 1.4.0 gives dist.1.4.0.zip there.
  r.Artifact = "dist." + r.Version + ".zip";
  const std::string archivePath = *project + "/" + r.Artifact;
  if (Error err = zipDistDirectory(*project, archivePath, includeSettings)) return err;

  // Comes before the create or update because both requests carry the key it returns.
  auto fileKey = uploadOpenAppArtifact(c, archivePath);
  if (!fileKey.ok()) return normalizeAppPublishRemoteError("upload", fileKey.error());
  r.FileKey = *fileKey;

  if (r.Operation == "create") {
    Json body = {
        {"appName", r.AppName}, {"description", o.description}, {"fileKey", r.FileKey}, {"version", r.Version}};
    auto created = createOpenApp(c, body);
    if (!created.ok()) {
      if (isAppNameTakenError(created.error())) {
        // This lookup only improves the message by naming the existing app's id. If it finds
        // nothing or fails, the create error is reported in the general form below.
        auto taken = findOpenAppByName(c, r.AppName);
        if (taken.ok() && taken->has_value()) {
          const std::string& id = (*taken)->AppID;
          return support::NewError(
              fmt::format("create 失败: app 名称 {} 已存在 (appId {})。改用 --app-id {} 更新，或加 --update-if-exists "
                          "让本命令自动更新",
                          support::Quote(r.AppName), id, id));
        }
      }
      return normalizeAppPublishRemoteError("create", created.error());
    }
    r.AppID = *created;
  } else {
    Json body = {{"appId", r.AppID}, {"fileKey", r.FileKey}, {"version", r.Version}};
    auto updated = c.Do("POST", "/api/open-apps/update", support::WriteJson(body));
    if (!updated.ok()) return normalizeAppPublishRemoteError("update", updated.error());
  }

  // Built last because a new app gets its id only from the create answer.
  r.URL = buildOpenAppURL(c.ProfileBaseURL(), r.AppID);
  printPublishResult(cmd.Out(), r, archivePath, *json);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newAppPublishCmd(const Context& ctx, const Seams& seams) {
  auto cmd = std::make_unique<cli::Command>("publish", "发布 Veloapp 到平台");
  cmd->args = cli::NoArgs();
  // Shared ownership keeps the options alive after this function returns: the flags hold pointers
  // into them, and the run function reads them later.
  auto o = std::make_shared<publishOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.String(&o->path, "path", "", "", "app 项目目录").MarkRequired();
  f.String(&o->appID, "app-id", "", "", "已有平台 appId；为空则创建");
  f.String(&o->appName, "app-name", "", "", "创建时使用的 app 名称");
  f.String(&o->description, "description", "", "", "创建时使用的描述");
  f.Bool(&o->updateIfExists, "update-if-exists", "", false, "未给 --app-id 且同名 app 已存在时，更新它而不是报错退出");
  f.Bool(&o->overwriteSettings, "overwrite-settings", "", false,
         "BI >= 8.3.2 时更新已有 app 并覆盖线上 settings.json；未指定时交互确认，非交互默认不覆盖");
  f.Bool(&o->skipBuild, "skip-build", "", false, "跳过 npm run build，直接发布已存在且已验证的 dist");
  // The context and the seams are captured by value, since the command runs after this function
  // has returned and must not depend on the caller's references.
  cmd->run = [ctx, seams, o](cli::Command& c, const std::vector<std::string>&) -> Error {
    return runAppPublish(c, ctx, seams, *o);
  };
  return cmd;
}

}  // namespace tessvar::commands::app
