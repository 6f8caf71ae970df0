// The open apps of the platform: one listing call, the lookups by name and
// id that page through it, and the wording of remote failures.
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "apiclient/api_error.h"
#include "commands/app/internal.h"
#include "commands/common/apifetch.h"
#include "support/encoding.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

using support::Error;
using support::Json;
using support::Result;

namespace {

// Lookups read this many apps per request, and at most this many pages.
constexpr int64_t kLookupPageSize = 500;
constexpr int kLookupMaxPages = 100;

// A member of a listed app as text: a text as it is; a number of
// milliseconds as a local date and time for the two time members, and as
// its JSON number elsewhere (so a numeric id keeps its digits); anything
// else empty.
std::string openAppMemberText(const Json& item, std::string_view key, bool isTime) {
  const Json* v = support::JsonMember(item, key);
  if (v == nullptr) return "";
  if (v->is_string()) return v->get<std::string>();
  if (!v->is_number()) return "";
  if (!isTime) return support::WriteJson(*v);
  int64_t millis = support::TruncToInt64(*support::JsonNumber(*v));
  // Whole seconds toward the past, as a clock shows a time before 1970 too.
  int64_t seconds = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
  return support::FormatLocalDateTime(seconds);
}

openAppSummary openAppFromItem(const Json& item) {
  openAppSummary app;
  app.AppID = openAppMemberText(item, "appId", false);
  app.AppName = openAppMemberText(item, "appName", false);
  app.Description = openAppMemberText(item, "description", false);
  app.Version = openAppMemberText(item, "version", false);
  app.CreatorName = openAppMemberText(item, "creatorName", false);
  app.UpdaterName = openAppMemberText(item, "updaterName", false);
  app.Ctime = openAppMemberText(item, "ctime", true);
  app.Utime = openAppMemberText(item, "utime", true);
  return app;
}

// Reads the listing page by page until `match` accepts an app.
template <class Match>
Result<openAppLookup> scanOpenApps(apiclient::Client& client, Match match) {
  std::set<std::string> seen;
  int64_t offset = 0;
  for (int page = 0; page < kLookupMaxPages; ++page) {
    auto got = listOpenAppsPage(client, kLookupPageSize, offset);
    if (!got.ok()) return got.error();
    size_t fresh = 0;
    for (openAppSummary& app : got->apps) {
      if (!seen.insert(app.AppID).second) continue;
      ++fresh;
      if (match(app)) return openAppLookup{std::move(app), static_cast<int64_t>(seen.size())};
    }
    if (got->items < static_cast<size_t>(kLookupPageSize) || fresh == 0) break;
    offset += kLookupPageSize;
  }
  return openAppLookup{std::nullopt, static_cast<int64_t>(seen.size())};
}

}  // namespace

support::OrderedJson openAppSummaryJson(const openAppSummary& app) {
  support::OrderedJson j = support::OrderedJson::object();
  j["appId"] = app.AppID;
  j["appName"] = app.AppName;
  auto optional = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  optional("description", app.Description);
  optional("version", app.Version);
  optional("creatorName", app.CreatorName);
  optional("updaterName", app.UpdaterName);
  optional("ctime", app.Ctime);
  optional("utime", app.Utime);
  return j;
}

Result<openAppPage> listOpenAppsPage(apiclient::Client& client, int64_t limit, int64_t offset) {
  if (limit <= 0) limit = 200;
  std::string body = fmt::format(R"({{"limit":{},"offset":{}}})", limit, offset);
  auto answer = client.Do("POST", "/api/open-apps/list", body);
  if (!answer.ok()) return answer.error();
  auto decoded = unwrapEvalResult(*answer);
  if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "解析 list 响应失败");
  const Json* response = support::JsonMember(*decoded, "response");
  const Json* items = response != nullptr && response->is_object() ? support::JsonMember(*response, "result")
                                                                   : support::JsonMember(*decoded, "result");
  openAppPage page;
  if (items == nullptr || !items->is_array()) return page;
  page.items = items->size();
  for (const Json& item : *items) {
    if (item.is_object()) page.apps.push_back(openAppFromItem(item));
  }
  return page;
}

Result<std::vector<openAppSummary>> listOpenApps(apiclient::Client& client, int64_t limit) {
  auto page = listOpenAppsPage(client, limit, 0);
  if (!page.ok()) return page.error();
  return std::move(page->apps);
}

Result<std::optional<openAppSummary>> findOpenAppByName(apiclient::Client& client, std::string_view name) {
  std::string want = support::TrimmedCopy(name);
  if (want.empty()) return std::optional<openAppSummary>();
  auto found = scanOpenApps(client, [&want](const openAppSummary& app) { return app.AppName == want; });
  if (!found.ok()) return found.error();
  return std::move(found->app);
}

Result<openAppLookup> findOpenAppByID(apiclient::Client& client, std::string_view appID) {
  return scanOpenApps(client, [appID](const openAppSummary& app) { return app.AppID == appID; });
}

Error normalizeAppPublishRemoteError(std::string_view step, const Error& err) {
  std::string prefix = std::string(step) + " 失败";
  if (apiclient::IsStatusCode(err, 401) || apiclient::IsStatusCode(err, 403)) prefix += ": 认证失效或无发布权限";
  return support::WrapPrefix(err, prefix);
}

std::string buildOpenAppURL(std::string_view baseURL, std::string_view appID) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  return std::string(baseURL) + "/open-apps/" + support::PathEscape(appID) + "/";
}

}  // namespace tessvar::commands::app
