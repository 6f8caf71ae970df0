// What the files of the app package share: the project-path rule, the
// listing and lookups of open apps, the remote-error wording, the app
// address and the child-process helper.
#pragma once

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
};

// Runs a program (posix_spawn with an argv, no shell; standard input
// /dev/null) and waits for it. A non-zero exit is "exit status N", a
// signal "signal: <name>", a failed start "fork/exec <program>: <reason>".
support::Error runProcess(const processSpec& spec);

// The executable `name` on PATH (only absolute folders of it are searched),
// or `name` itself when it holds a "/" and is executable.
support::Result<std::string> lookPath(const std::string& name);

}  // namespace tessvar::commands::app
