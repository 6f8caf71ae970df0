// The download host of the open-app startup template: the archive that
// app create fetches, built here with libzip, and variants of it that a
// broken or hostile host could serve.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fakebi/apps.h"
#include "fakebi/server.h"

namespace tessvar::fakebi {

// Where the template lies on its host, and its top folder.
inline constexpr const char* kAppTemplatePath = "/cdn/orvelle-studio-startup-master.zip";
inline constexpr const char* kAppTemplateTop = "orvelle-studio-startup-master";

struct AppTemplateOptions {
  bool envTemplate = true;   // .env.template
  bool lockFile = true;      // package-lock.json
  bool setupScript = false;  // setup.sh (writes "setup-ran" in its folder)
};

// The template's entries below its top folder: a folder entry first, then
// package.json (members out of order, a build script with "&&"),
// package-lock.json, .env.template, index.html, dev-server.js,
// public/settings.json, and setup.sh when asked for.
std::vector<ArchiveEntry> StartupTemplateEntries(const AppTemplateOptions& options = {});

// `bytes` in lower-case hexadecimal.
std::string HexText(std::string_view bytes);
// The lower-case hexadecimal SHA-256 of `bytes`.
std::string HexSHA256(const std::string& bytes);

// Serves GET /cdn/orvelle-studio-startup-master.zip: `archive` with status
// 200, or a plain error text when `status` is another one. With
// `pieceDelayMs` the archive goes out slowly, in kSlowTemplatePieces pieces
// with that pause before each one after the first.
inline constexpr size_t kSlowTemplatePieces = 32;
void AddAppTemplateFixtures(Server& server, std::string archive, int status = 200, int pieceDelayMs = 0);

}  // namespace tessvar::fakebi
