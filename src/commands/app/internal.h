// What the files of the app package share: the project-path rule, the
// listing and lookups of open apps, the remote-error wording, the app
// address, the child-process helper, and the steps of app create and of the
// project preparation after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/client.h"
#include "cli/command.h"
#include "commands/app/app.h"
#include "commands/common/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::app {

// ---------------------------------------------------------------------------
// Project folders.

// "~" alone is the home folder and "~/" + rest the home folder joined with
// the rest; anything else stays as it is. Fails only when the home folder is
// needed and not known.
support::Result<std::string> expandHome(std::string_view path);

// The clean absolute path of an existing folder named by a --path text,
// or one of the seven "--path …" errors.
support::Result<std::string> normalizeAndValidateAppPath(std::string_view path);

// Whether a text can stand inside a file name: no "/", "\", NUL or control
// character.
bool usableInFileName(std::string_view text);

// Whether the project's dist holds a settings file: "settings.json" that is
// no folder, else an entry of dist (no folder) of that name in any case.
support::Result<bool> distContainsSettings(const std::string& project);

// Packs the regular files below the project's dist into a new ZIP archive
// at `archivePath` (an old file there is removed first): entries
// "dist/<path>" in walk order (folders depth first, names in byte order), no
// folder entries, Deflate, the file's time and its mode as 0644 or 0755.
// The top-level settings file is left out unless `includeSettings`. A link
// or special file fails the pack, which then leaves no archive.
support::Error zipDistDirectory(const std::string& project, const std::string& archivePath, bool includeSettings);

// "json: cannot unmarshal <kind> into <into>", as a decoder words a value
// of the wrong kind.
support::Error jsonWrongKind(const support::Json& v, std::string_view into);

// The lower-case hexadecimal SHA-256 of what is left to read from `fd`
// (`path` names it in errors).
support::Result<std::string> sha256OfFd(int fd, const std::string& path);

// ---------------------------------------------------------------------------
// Open apps on the platform.

// One listed app; every member is text.
struct openAppSummary {
  std::string AppID;
  std::string AppName;
  std::string Description;
  std::string Version;
  std::string CreatorName;
  std::string UpdaterName;
  std::string Ctime;
  std::string Utime;
};

// Its JSON record: "appId" and "appName" always, the others when not empty.
support::OrderedJson openAppSummaryJson(const openAppSummary& app);

// One answer of POST /api/open-apps/list.
struct openAppPage {
  std::vector<openAppSummary> apps;
  size_t items = 0;  // entries of the answer's list, objects or not
};

// One listing request: {"limit": n, "offset": offset}; a limit of 0 or
// less asks for 200.
support::Result<openAppPage> listOpenAppsPage(apiclient::Client& client, int64_t limit, int64_t offset);
// The first page (offset 0).
support::Result<std::vector<openAppSummary>> listOpenApps(apiclient::Client& client, int64_t limit);

// The outcome of a lookup: the app, when found, and how many distinct apps
// were seen on the way.
struct openAppLookup {
  std::optional<openAppSummary> app;
  int64_t seen = 0;
};

// The first listed app whose name equals the trimmed name exactly; none,
// without a request, for an empty name. Pages of 500 are read until one is
// short, brings no new app (a server that ignores the offset) or 100 pages
// were read.
support::Result<std::optional<openAppSummary>> findOpenAppByName(apiclient::Client& client, std::string_view name);
// The first listed app whose id equals `appID` exactly, paging the same way.
support::Result<openAppLookup> findOpenAppByID(apiclient::Client& client, std::string_view appID);

// "<step> 失败: <cause>", with "认证失效或无发布权限: " before the cause on
// HTTP 401 or 403; the cause stays reachable.
support::Error normalizeAppPublishRemoteError(std::string_view step, const support::Error& err);

// The base URL without trailing "/", "/open-apps/", the id as one escaped
// path segment, "/".
std::string buildOpenAppURL(std::string_view baseURL, std::string_view appID);

// ---------------------------------------------------------------------------
// Command plumbing.

// Whether the run asked for JSON: the trimmed, lower-cased --format is ""
// or "auto" (text) or "json"; anything else fails with
// "app <command> 仅支持 -f auto 或 -f json".
support::Result<bool> appOutputIsJSON(const Context& ctx, std::string_view command);

// Prints `text` on `out`, escaped for a terminal when `out` is one.
void printAppLine(std::ostream& out, std::string_view text);

std::unique_ptr<cli::Command> newAppCreateCmd(const Context& ctx, const Seams& seams);
std::unique_ptr<cli::Command> newAppPublishCmd(const Context& ctx, const Seams& seams);
std::unique_ptr<cli::Command> newAppListCmd(const Context& ctx);
std::unique_ptr<cli::Command> newAppDownloadCmd(const Context& ctx);

// ---------------------------------------------------------------------------
// Child processes.

struct processSpec {
  std::string program{};            // the executable's path; PATH is not searched
  std::vector<std::string> args{};  // the arguments after the program name
  std::string dir{};                // the working folder; empty: ours
  // Receives the child's standard output and standard error, merged in the
  // order written; none discards both.
  std::ostream* output = nullptr;
  // Receives the child's standard output, whose standard error is then
  // discarded; takes the place of `output`.
  std::string* capture = nullptr;
  // For startProcess: the file both outputs are appended to.
  std::string logPath{};
};

// A run that ended with a non-zero exit status: "exit status N".
class exitError final : public support::ErrorValue {
 public:
  explicit exitError(int code) : code_(code) {}
  std::string Message() const override;
  int code() const { return code_; }

 private:
  int code_;
};

// Runs a program (posix_spawn with an argv, no shell; standard input
// /dev/null; none of our other descriptors) and waits for it. A non-zero
// exit is an exitError, a signal "signal: <name>", a failed start
// "fork/exec <program>: <reason>". The output is read until the program
// ends, not until every process it left behind lets go of it.
support::Error runProcess(const processSpec& spec);

// Starts a program the same way in a process group of its own, both outputs
// appended to spec.logPath (opened write-only, created 0644 before the
// process mask, appending), and returns at once; a thread of ours reaps it
// when it ends. A log that cannot be opened or a failed start is an error.
support::Result<std::shared_ptr<BackgroundProcess>> startProcess(const processSpec& spec);

// The executable `name` on PATH (only absolute folders of it are searched),
// or `name` itself when it holds a "/" and is executable.
support::Result<std::string> lookPath(const std::string& name);

// ---------------------------------------------------------------------------
// app create.

// The trimmed name, or "--name 不能为空" / the name-rule message.
support::Result<std::string> validateAppName(std::string_view name);

// Where the startup template comes from: TESSVAR_APP_TEMPLATE_HOST (an
// https origin, http only on the loopback interface) with the template's
// fixed path, and the SHA-256 the archive must have
// (TESSVAR_APP_TEMPLATE_SHA256, 64 hexadecimal digits).
struct templateSource {
  std::string url;
  std::string sha256;  // lower case
};
support::Result<templateSource> templateSourceFromEnv();

// Downloads the template archive into `archivePath` (a new file) and checks
// its digest before anyone reads it.
support::Error downloadTemplateZip(const Seams& seams, const templateSource& source, const std::string& archivePath);

// Unpacks the archive into `dest` (a private folder of ours) and returns the
// path of its top folder there. Only entries below the first entry's top
// folder are written; names that are absolute or hold "..", links and
// special files are refused.
support::Result<std::string> unzipTemplate(const std::string& archivePath, const std::string& dest);

// The editors tried, in order; the first whose command is on PATH wins.
struct ideChoice {
  std::string displayName;
  std::string command;
  std::string program;  // the path found
  ProgramArgs args;     // for the project folder
};
std::optional<ideChoice> findPreferredIDE(const Seams& seams, const std::string& folder);

// ---------------------------------------------------------------------------
// Project preparation after app create. Nothing here fails the command:
// problems are "提醒: " lines on `out`.

void prepareProjectAfterCreate(const Seams& seams, std::ostream& out, const std::string& folder);

// .env.template copied to .env.
support::Error copyEnvTemplate(const std::string& folder);
// "name" of package.json (and of package-lock.json with its root package).
support::Error updatePackageName(const std::string& folder, const std::string& name);
support::Error updateJSONPackageName(const std::string& path, const std::string& name);
support::Error updatePackageLockName(const std::string& path, const std::string& name);

// The first free port of [first, last], one line per port tried; the error
// "8000-8009 端口均不可用" when none is.
support::Result<int> findAvailablePort(const Seams& seams, std::ostream& out, int first, int last);
// lsof when it is on PATH (exit 0: busy, 1: free, else an error), else a
// listener on 127.0.0.1.
support::Result<bool> isPortAvailable(const Seams& seams, int port);
// Writes VITE_DEV_PORT=<port> into .env: the first such line replaced, else
// one added after the last line; a final line feed.
support::Error updateEnvDevPort(const std::string& folder, int port);
// Starts "npm run dev -- --port N" in the background and returns
// http://localhost:N once it answers; a server that never answers is stopped.
support::Result<std::string> startDevServer(const Seams& seams, std::ostream& out, const std::string& npm,
                                            const std::string& folder, int port);
// One GET after another (500 ms apart, each with the time left) until any
// answer comes, or "服务在 <limit> 内未成功启动".
support::Error waitForURL(const Seams& seams, const std::string& url, std::chrono::milliseconds limit);

// A duration as the platform writes one: "20s", "1.5s", "300ms", "1m0s".
std::string formatDuration(std::chrono::milliseconds d);

}  // namespace tessvar::commands::app
