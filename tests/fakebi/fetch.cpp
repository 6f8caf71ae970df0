/*
 * Answers raw API calls with fixed bodies, echoes of the request and errors whose size the caller
 * picks in the path. Fixed answers are built at installation and copied into their handlers, while
 * echoes and sized errors are made from each request. Every route is wrapped in Guarded with the
 * same authorizer.
 */
#include "fakebi/fetch.h"

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

namespace {

std::string lowerText(std::string s) {
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Response fetchEcho(const Request& r) {
  nlohmann::json headers = nlohmann::json::object();
  // Names that differ only in case fall on one key, and the one met later replaces the earlier
  // value.
  for (const auto& [name, value] : r.headers) headers[lowerText(name)] = value;
  return JSON(
      nlohmann::json{{"method", r.method}, {"target", r.target}, {"body", r.body}, {"headers", headers}}.dump());
}

Response fetchUploadEcho(const Request& r) {
  nlohmann::json parts = nlohmann::json::array();
  for (const FormPart& p : r.parts) {
    parts.push_back(
        {{"name", p.name}, {"filename", p.filename}, {"contentType", p.contentType}, {"content", p.content}});
  }
  return JSON(nlohmann::json{{"parts", parts}}.dump());
}

// A number from the path, or 0 when it is absent, not numeric or out of range. Parsing stops at
// the first non-digit, so "12x" gives 12.
size_t sizeParam(const Request& r, const std::string& name) {
  try {
    return static_cast<size_t>(std::stoul(r.params.at(name)));
  } catch (...) {
    return 0;
  }
}

// An error object whose members other than message and status, written
// compactly, are exactly `n` bytes: {"pad":"…"} is 10 bytes plus the pad.
Response fetchDetails(const Request& r) {
  size_t n = sizeParam(r, "n");
  // For n = 64 the pad is 54 bytes. Below 10 it stays empty, because n - 10 would wrap around in
  // an unsigned type.
  std::string pad(n >= 10 ? n - 10 : 0, 'd');
  nlohmann::json body = {{"error", {{"message", "details of a fixed size"}, {"status", 4001}, {"pad", pad}}}};
  return JSON(body.dump(), 400);
}

Response fetchLongMessage(const Request& r) {
  nlohmann::json body = {{"error", {{"message", std::string(sizeParam(r, "n"), 'm')}, {"status", 5001}}}};
  return JSON(body.dump(), 500);
}

}  // namespace

std::string FetchBinaryBody() {
  static const char bytes[] = "PNG\0\x89\xff\xfe\r\n\x1b[0m end";
  // The explicit length keeps the bytes after the NUL, where a plain C string would end at "PNG".
  // Of the 18 bytes in the array the last is the terminator, so 17 remain.
  return std::string(bytes, sizeof bytes - 1);
}

void AddFetchFixtures(Server& server, const Authorizer& authorize) {
  auto fixed = [&](const std::string& path, Response resp) {
    server.Route("GET", path, Guarded(authorize, [resp](const Request&) { return resp; }));
  };
  fixed("/api/fetch/string", JSON(kFetchStringBody));
  fixed("/api/fetch/object", JSON(kFetchObjectBody));
  Response binary;
  binary.body = FetchBinaryBody();
  binary.contentType = "application/octet-stream";
  fixed("/api/fetch/binary", binary);
  fixed("/api/fetch/empty", Text(""));
  // 64 KiB in pieces of 1024 bytes are 64 pieces, and the 63 pauses of 500 ms between them add up
  // to 31.5 s. Size, piece and delay must be changed together to keep that duration.
  Response slow;
  slow.body = std::string(kFetchSlowBytes, 's');
  slow.contentType = "application/octet-stream";
  slow.chunkBytes = 1024;
  slow.chunkDelayMs = 500;
  fixed("/api/fetch/slow-binary", slow);
  fixed("/api/fetch/missing", JSON(R"({"error":{"message":"no such thing","status":40401,"hint":"check <id>"}})", 404));
  fixed("/api/fetch/plain-error", Text(kFetchPlainErrorBody, 500));
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    server.Route(method, "/api/fetch/echo/**", Guarded(authorize, fetchEcho));
  }
  server.Route("POST", "/api/fetch/upload", Guarded(authorize, fetchUploadEcho));
  server.Route("GET", "/api/fetch/details/{n}", Guarded(authorize, fetchDetails));
  server.Route("GET", "/api/fetch/long-message/{n}", Guarded(authorize, fetchLongMessage));
}

}  // namespace tessvar::fakebi
