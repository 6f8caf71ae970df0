/*
 * Imitates an open-app service from memory and builds the ZIP packages its downloads return.
 * AddAppFixtures moves the options into one shared state and registers the routes, each wrapped so
 * that authorization runs before the handler. Create appends to the same app list that List,
 * Update and Download consult, so a created app can be listed, updated and fetched afterwards.
 * Handlers hold the state's mutex while they use that list, and package bytes are generated on
 * demand from the app id.
 */
#include "fakebi/apps.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "fakebi/conformance.h"
#include "fakebi/idp.h"

namespace tessvar::fakebi {

namespace {
// A fixed time for the entries, so one archive is always the same bytes.
constexpr time_t kArchiveTime = 1717200000;  // 2024-06-01
}  // namespace

// Builds the archive wholly in memory, with entries in the given order, and throws if libzip
// refuses a step that is checked.
std::string BuildZipArchive(const std::vector<ArchiveEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (buffer == nullptr) throw std::runtime_error("zip_source_buffer_create failed");
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open_from_source failed");
  // Closing the archive releases its source. This extra reference keeps the buffer alive so that
  // the finished bytes can be read back.
  zip_source_keep(buffer);
  for (const ArchiveEntry& e : entries) {
    // libzip takes no ownership of an empty buffer.
    char* copy = nullptr;
    if (!e.content.empty()) {
      // libzip releases this copy with free(), so it must come from malloc and not from new[].
      copy = static_cast<char*>(malloc(e.content.size()));
      std::copy(e.content.begin(), e.content.end(), copy);
    }
    zip_source_t* src = zip_source_buffer(za, copy, e.content.size(), copy != nullptr ? 1 : 0);
    // Names go in as written, a trailing "/" (a folder) or "../" included.
    zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error("zip_file_add failed: " + e.name);
    auto index = static_cast<zip_uint64_t>(i);
    zip_file_set_mtime(za, index, kArchiveTime, 0);
    // A mode of 0 leaves libzip's default attributes in place.
    if (e.unixMode != 0) {
      // Unix modes sit in the upper 16 bits of the external attributes: octal 0100644 is 0x81A4
      // and becomes 0x81A40000.
      if (zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, e.unixMode << 16) != 0) {
        throw std::runtime_error("zip_file_set_external_attributes failed");
      }
    }
  }
  // The archive is written into the buffer only here, so reading must come after it.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char chunk[4096];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    zip_source_close(buffer);
  }
  // Gives back the reference taken by zip_source_keep.
  zip_source_free(buffer);
  zip_error_fini(&err);
  return out;
}

namespace {

using nlohmann::json;

std::string BuildArchive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ArchiveEntry> entries;
  for (const auto& [name, content] : files) entries.push_back(ArchiveEntry{name, content});
  return BuildZipArchive(entries);
}

// Bytes that do not compress, so a large package stays large.
std::string Noise(size_t n) {
  std::string out(n, '\0');
  // A xorshift generator with a fixed seed, so equal sizes give equal bytes. The state must not
  // start at 0, or every output byte would be 0.
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

// The id of a listed item as a text (a number keeps its digits).
std::string ItemId(const json& item) {
  if (!item.is_object() || !item.contains("appId")) return "";
  const json& id = item["appId"];
  // The number 42 becomes "42", which can then match an id taken from a query string.
  return id.is_string() ? id.get<std::string>() : id.dump();
}

// Listed and NameTaken do not lock; the caller must already hold mu, which cannot be locked twice
// by one thread.
struct AppState {
  std::mutex mu;
  AppFixtureOptions options;
  int created = 0;

  bool Listed(const std::string& id) {
    return std::any_of(options.apps.begin(), options.apps.end(), [&](const json& a) { return ItemId(a) == id; });
  }
  bool NameTaken(const std::string& name) {
    // Names can be refused here without any app in the list carrying them.
    if (options.takenNames.count(name)) return true;
    return std::any_of(options.apps.begin(), options.apps.end(),
                       [&](const json& a) { return a.is_object() && a.contains("appName") && a["appName"] == name; });
  }
};

json BodyOf(const Request& r) {
  // With exceptions turned off, malformed JSON gives a discarded value, which the next line turns
  // into an empty object so that absent fields take their defaults.
  json body = json::parse(r.body, nullptr, false);
  return body.is_object() ? body : json::object();
}

Response List(AppState& st, const Request& r) {
  json body = BodyOf(r);
  std::lock_guard lock(st.mu);
  const auto& all = st.options.apps;
  json result = json::array();
  if (!st.options.pagedListing) {
    for (const json& a : all) result.push_back(a);
  } else {
    // Negative numbers count as 0 and a missing limit gives an empty page. With 5 apps, offset 3
    // and limit 4 return indexes 3 and 4.
    int64_t offset = std::max<int64_t>(0, body.value("offset", int64_t{0}));
    int64_t limit = std::max<int64_t>(0, body.value("limit", int64_t{0}));
    for (int64_t i = offset; i < static_cast<int64_t>(all.size()) && i < offset + limit; ++i) result.push_back(all[i]);
  }
  // The total is the size of the whole list, even when the result is one page.
  return JSON(json{{"response", {{"result", result}, {"total", all.size()}}}}.dump());
}

Response Upload(AppState& st, const Request& r) {
  // The part needs the name "file" and a file name; its content is not examined, and the
  // configured key is returned.
  auto file = std::find_if(r.parts.begin(), r.parts.end(), [](const FormPart& p) { return p.name == "file"; });
  if (file == r.parts.end() || file->filename.empty()) return ErrorBody(400, 400, "缺少上传文件");
  std::lock_guard lock(st.mu);
  return JSON(json{{"response", {{"fileKey", st.options.fileKey}}}}.dump());
}

Response Create(AppState& st, const Request& r) {
  json body = BodyOf(r);
  std::string name = body.value("appName", "");
  std::lock_guard lock(st.mu);
  if (name.empty() || body.value("fileKey", "").empty()) return ErrorBody(400, 400, "参数错误");
  if (st.NameTaken(name)) return ErrorBody(400, 10040, "应用名称已存在");
  // The counter moves only after the checks pass, so refused requests use up no number and the
  // first created id ends in 1.
  std::string id = st.options.createdIdPrefix + std::to_string(++st.created);
  st.options.apps.push_back(json{{"appId", id},
                                 {"appName", name},
                                 {"description", body.value("description", "")},
                                 {"version", body.value("version", "")}});
  // The new id comes either inside an object or as the bare response value, depending on the
  // option.
  if (st.options.createAnswersObject) return JSON(json{{"response", {{"appId", id}}}}.dump());
  return JSON(json{{"response", id}}.dump());
}

Response Update(AppState& st, const Request& r) {
  json body = BodyOf(r);
  std::lock_guard lock(st.mu);
  if (!st.Listed(body.value("appId", ""))) return ErrorBody(404, 404, "应用不存在");
  for (json& a : st.options.apps) {
    // Only the version changes, and a request without one sets it to an empty text.
    if (ItemId(a) == body.value("appId", "")) a["version"] = body.value("version", "");
  }
  return JSON(R"({"response":true})");
}

Response Download(AppState& st, const Request& r) {
  std::string id = ParseForm(r.query)["appId"];
  AppDownload kind = AppDownload::Archive;
  int delay = 0;
  {
    // The settings are copied under the lock, which is released before the package is built.
    std::lock_guard lock(st.mu);
    // A configured download takes precedence, so it works even for an id that is not listed.
    auto it = st.options.downloads.find(id);
    if (it != st.options.downloads.end()) {
      kind = it->second;
    } else if (!st.Listed(id)) {
      return ErrorBody(404, 404, "应用不存在");
    }
    delay = st.options.slowPieceDelayMs;
  }
  Response res;
  res.contentType = "application/zip";
  switch (kind) {
    case AppDownload::Archive: res.body = OpenAppArchive(id); break;
    case AppDownload::LoginPage:
      res.contentType = "text/html; charset=utf-8";
      res.body = "\n  <!DOCTYPE html>\n<html><head><title>登录</title></head><body>请先登录</body></html>\n";
      break;
    // A ZIP end record of 4 signature bytes and 18 zero bytes: a valid archive of 22 bytes with no
    // entries.
    case AppDownload::EmptyArchive: res.body = std::string("PK\x05\x06", 4) + std::string(18, '\0'); break;
    case AppDownload::Empty: break;
    case AppDownload::JSONError:
      res.contentType = "application/json";
      res.body = R"({"error":{"status":500,"message":"对象存储不可用"}})";
      break;
    case AppDownload::Forbidden: return ErrorBody(403, 403, "无 STATIC_OPEN_APP 更新权限");
    case AppDownload::Slow:
      // The noise keeps the package above 256 KiB after compression, so pieces of 16 KiB number
      // more than 16 and the delay adds up.
      res.body = BuildArchive({{"index.html", Noise(256 * 1024)}});
      res.chunkBytes = 16 * 1024;
      res.chunkDelayMs = delay;
      break;
  }
  return res;
}

}  // namespace

// The second app omits the description and the user names, so listings also contain an item with
// fields missing.
std::vector<json> AppFixtureOptions::DemoApps() {
  return {
      json{{"appId", "app-sales-board"},
           {"appName", "sales-board"},
           {"description", "销售看板"},
           {"version", "1.2.0"},
           {"creatorName", "demo"},
           {"updaterName", "demo"},
           {"ctime", int64_t{1714521600000}},
           {"utime", int64_t{1717200000000}}},
      json{
          {"appId", "app-inventory"}, {"appName", "库存助手"}, {"version", "0.3.1"}, {"utime", int64_t{1719792000000}}},
  };
}

// For i = 12 the id is app-0012, the version 1.0.12 and the time 720000 ms after the base. Zero or
// a negative n gives an empty list.
std::vector<json> NumberedApps(int n) {
  std::vector<json> out;
  for (int i = 1; i <= n; ++i) {
    char id[32], name[32];
    std::snprintf(id, sizeof id, "app-%04d", i);
    std::snprintf(name, sizeof name, "应用-%04d", i);
    out.push_back(json{{"appId", id},
                       {"appName", name},
                       {"version", "1.0." + std::to_string(i)},
                       {"utime", int64_t{1717200000000} + i * int64_t{60000}}});
  }
  return out;
}

// The id is written into both files, so packages of different apps differ and a test can rebuild
// the expected bytes from the id.
std::string OpenAppArchive(const std::string& appId) {
  return BuildArchive({{"index.html", "<!doctype html><title>" + appId + "</title>"},
                       {"settings.json", json{{"appId", appId}}.dump()}});
}

void AddAppFixtures(Server& server, AppFixtureOptions options) {
  auto st = std::make_shared<AppState>();
  st->options = std::move(options);
  auto guard = [st](Response (*handler)(AppState&, const Request&)) {
    // Each route holds its own shared pointer, so the state outlives this function for as long as
    // a handler exists.
    return Handler([st, handler](const Request& r) {
      // Without an authorize callback every request passes; a refusal returns 401 before the
      // handler can read or change the state.
      if (st->options.authorize && !st->options.authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return handler(*st, r);
    });
  };
  server.Route("POST", "/api/open-apps/list", guard(List));
  server.Route("POST", "/api/open-apps/upload", guard(Upload));
  server.Route("POST", "/api/open-apps/create", guard(Create));
  server.Route("POST", "/api/open-apps/update", guard(Update));
  server.Route("GET", "/api/open-apps/download", guard(Download));
}

}  // namespace tessvar::fakebi
