// Routes for the raw `fetch` command on a fake server: answers of every
// shape a raw API call must print or report as they are.
#pragma once

#include <cstddef>
#include <string>

#include "fakebi/ops.h"
#include "fakebi/server.h"

namespace tessvar::fakebi {

// What the routes answer:
//   GET  /api/fetch/string          200, the JSON string kFetchStringBody
//   GET  /api/fetch/object          200, the JSON object kFetchObjectBody as written
//   GET  /api/fetch/binary          200, kFetchBinaryBody (NUL and non-UTF-8 bytes)
//   GET  /api/fetch/empty           200, no body
//   GET  /api/fetch/slow-binary     200, kFetchSlowBytes bytes in 1 KiB pieces half a second
//                                   apart (a download that is still running after 30 s)
//   ANY  /api/fetch/echo/**         200, {"method","target","body","headers"} of the request
//                                   (header names lower case, later values win)
//   POST /api/fetch/upload          200, the multipart parts in the order sent:
//                                   {"parts":[{"name","filename","contentType","content"}]}
//   GET  /api/fetch/details/{n}     400, an "error" object with message, status 4001 and a
//                                   "pad" member making its details exactly n bytes (n >= 10)
//   GET  /api/fetch/long-message/{n} 500, an "error" object whose message is n "m"s
//   GET  /api/fetch/missing         404, {"error":{"message":"no such thing","status":40401,"hint":"check <id>"}}
//   GET  /api/fetch/plain-error     500, the text body kFetchPlainErrorBody
inline constexpr const char* kFetchStringBody = R"("line one\n\"quoted\" <b>&")";
inline constexpr const char* kFetchStringText = "line one\n\"quoted\" <b>&";
inline constexpr const char* kFetchObjectBody = R"({"z":1,  "a":"<x>","n":1.50})";
inline constexpr const char* kFetchPlainErrorBody = "upstream exploded";
inline constexpr size_t kFetchSlowBytes = 64 * 1024;
std::string FetchBinaryBody();

void AddFetchFixtures(Server& server, const Authorizer& authorize = {});

}  // namespace tessvar::fakebi
