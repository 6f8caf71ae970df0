/*
 * Builds the entries of a small startup project and serves a finished archive from one route. The
 * two halves meet only through the caller: StartupTemplateEntries returns plain entries, while
 * AddAppTemplateFixtures takes ready bytes and never looks inside them, so a damaged archive goes
 * out as it stands. The hash helpers work on any byte string, and HexSHA256 prints its digest
 * through HexText.
 */
#include "fakebi/apptemplate.h"

#include <algorithm>

#include <openssl/sha.h>
#include <sys/stat.h>

namespace tessvar::fakebi {

std::vector<ArchiveEntry> StartupTemplateEntries(const AppTemplateOptions& options) {
  const std::string top = std::string(kAppTemplateTop) + "/";
  // The mode holds the file type as well as the permissions: S_IFDIR marks the folder, whose name
  // ends in the slash of `top`, and S_IFREG the plain files.
  std::vector<ArchiveEntry> entries = {
      {top, "", S_IFDIR | 0755},
      {top + "package.json",
       "{\n  \"version\": \"0.1.0\",\n  \"name\": \"orvelle-studio-startup\",\n  \"private\": true,\n"
       "  \"scripts\": {\"dev\": \"node dev-server.js\", \"build\": \"mkdir -p dist && cp index.html dist/\"},\n"
       "  \"description\": \"<Veloapp> 启动模板\"\n}\n",
       S_IFREG | 0644},
  };
  if (options.lockFile) {
    entries.push_back(
        {top + "package-lock.json",
         "{\"name\":\"orvelle-studio-startup\",\"version\":\"0.1.0\",\"lockfileVersion\":3,"
         "\"requires\":true,\"packages\":{\"\":{\"name\":\"orvelle-studio-startup\",\"version\":\"0.1.0\"}}}",
         S_IFREG | 0644});
  }
  if (options.envTemplate) {
    entries.push_back({top + ".env.template", "VITE_APP_TITLE=Veloapp\nVITE_DEV_PORT=5173\n", S_IFREG | 0644});
  }
  entries.push_back({top + "index.html", "<!doctype html><title>Veloapp</title><p>hello</p>\n", S_IFREG | 0644});
  // For a person trying app create with a real npm and node: "npm run dev"
  // serves index.html on the port it is handed.
  entries.push_back({top + "dev-server.js",
                     "const http = require('http');\nconst fs = require('fs');\n"
                     "const i = process.argv.indexOf('--port');\n"
                     "const port = i >= 0 ? Number(process.argv[i + 1]) : 5173;\n"
                     "http.createServer((req, res) => res.end(fs.readFileSync('index.html')))"
                     ".listen(port, '127.0.0.1', () => console.log('dev server on ' + port));\n",
                     S_IFREG | 0644});
  entries.push_back({top + "public/settings.json", "{\"name\":\"startup\",\"title\":\"启动模板\"}\n", S_IFREG | 0644});
  if (options.setupScript) {
    entries.push_back({top + "setup.sh", "echo \"setup.sh ran in $(pwd)\"\necho done > setup-ran\n", S_IFREG | 0755});
  }
  return entries;
}

std::string HexText(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Plain char may be signed, so without the cast a byte such as 0xAF could give a negative
    // index; here it gives 10 and 15, "af".
    auto b = static_cast<unsigned char>(c);
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string HexSHA256(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  // The length is passed explicitly because the raw digest may contain zero bytes; its 32 bytes
  // become 64 digits.
  return HexText(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

void AddAppTemplateFixtures(Server& server, std::string archive, int status, int pieceDelayMs) {
  server.Route("GET", kAppTemplatePath, [archive = std::move(archive), status, pieceDelayMs](const Request&) {
    if (status != 200) return Text("no such object\n", status);
    Response r;
    r.body = archive;
    r.contentType = "application/zip";
    if (pieceDelayMs > 0) {
      // 6400 bytes go out 200 at a time; an archive under 32 bytes would divide to 0, so the size
      // is held at 1 or more.
      r.chunkBytes = std::max<size_t>(1, archive.size() / kSlowTemplatePieces);
      r.chunkDelayMs = pieceDelayMs;
    }
    return r;
  });
}

}  // namespace tessvar::fakebi
