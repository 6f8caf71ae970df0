// Open apps on a fake server: the listing (paged by "offset" and "limit",
// or a server that ignores both), the archive upload, create and update, and
// the package download with the answers a broken or slow server gives.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakebi/server.h"

namespace tessvar::fakebi {

// What GET /api/open-apps/download answers for one app.
enum class AppDownload {
  Archive,       // the app's package (OpenAppArchive)
  LoginPage,     // an HTML login page with status 200
  EmptyArchive,  // the 22-byte end record of a ZIP archive without entries
  Empty,         // no bytes at all
  JSONError,     // a JSON error body with status 200
  Forbidden,     // 403 with the server's error body
  Slow,          // a large package sent in pieces with pauses in between
};

struct AppFixtureOptions {
  // The listed items, as the server writes them (objects or anything else).
  std::vector<nlohmann::json> apps = DemoApps();
  // Whether the listing honours "offset" and "limit"; otherwise every page
  // is the whole list.
  bool pagedListing = true;
  // The create answer: {"response": "<id>"} or {"response": {"appId": "<id>"}}.
  bool createAnswersObject = false;
  // The id of the next created app ("<prefix><n>", from 1).
  std::string createdIdPrefix = "app-new-";
  // The file key of every upload.
  std::string fileKey = "fk-upload-1";
  // Names that create refuses with 400 "应用名称已存在", besides the listed ones.
  std::set<std::string> takenNames;
  // The download answer per app id; listed apps without one get Archive,
  // unlisted ids a 404 error body.
  std::map<std::string, AppDownload> downloads;
  // The pause before each piece of a Slow download.
  int slowPieceDelayMs = 300;
  // Whether a request may be answered; empty lets every request in.
  // Refused requests get the server's 401 error body.
  std::function<bool(const Request&)> authorize;

  static std::vector<nlohmann::json> DemoApps();
};

// `n` apps "app-0001" … named "应用-0001" …, version "1.0.<i>", with
// millisecond times.
std::vector<nlohmann::json> NumberedApps(int n);

// The package of an app as the fixture serves it: index.html and
// settings.json naming the id, always the same bytes for one id.
std::string OpenAppArchive(const std::string& appId);

// Installs the routes on `server`:
//   POST /api/open-apps/list      {"response": {"result": [...], "total": n}}
//   POST /api/open-apps/upload    multipart part "file" -> {"response": {"fileKey": ...}}
//   POST /api/open-apps/create    {"appName", "description", "fileKey", "version"}
//   POST /api/open-apps/update    {"appId", "fileKey", "version"}
//   GET  /api/open-apps/download  ?appId=...
// Created apps join the listing.
void AddAppFixtures(Server& server, AppFixtureOptions options = {});

}  // namespace tessvar::fakebi
