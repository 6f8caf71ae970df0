// Large answers for the raw `fetch` command, made while they are sent so
// that the fake server never holds them whole: bodies to stream, bodies cut
// short, bodies that stall until the test lets them go on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fakebi/ops.h"
#include "fakebi/server.h"

namespace tessvar::fakebi {

// Lets a stalled answer go on. Closed at first; a wait ends when it opens or
// after `limit`, so a test that fails never hangs the server.
class FetchGate {
 public:
  void Open();
  void Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts the bytes the large answers hand to their connections, so that a
// test can tell that a client stopped reading early.
class FetchMeter {
 public:
  void Add(size_t bytes) { sent_ += bytes; }
  size_t Sent() const { return sent_.load(); }

 private:
  std::atomic<size_t> sent_{0};
};

// The big body of `rows` rows: {"rows":[ on its own line, then one row a line
// ({"id":…,"name":"row-…","city":"北京","note":"a\tb"}, every row the same
// width), then ]}. Its length is FetchBigBodyLength(rows).
std::string FetchBigBody(size_t rows);
size_t FetchBigBodyLength(size_t rows);
// The rows of a body of about `mb` million bytes (at least one).
size_t FetchBigRowsForMB(size_t mb);

// The body of the escapes string: blanks, then one JSON string of `rows`
// lines, each with every kind of escape (a lone surrogate among them) and
// raw UTF-8, ended as `end` says: "close" (the closing quote and a line
// break), "trailing" (a word after the closing quote), "escape" (an invalid
// escape and then the closing quote) or "open" (never closed).
std::string FetchEscapesBody(size_t rows, std::string_view end = "close");
// The text of each line of the escapes string, decoded; a line is sent as
// kFetchEscapesWidth bytes, an odd number.
inline constexpr std::string_view kFetchEscapesLineText =
    " \"q\" \\ / \b\f\r\t \u00e9\u4eac \U0001F600 \x1b é北京😀 \uFFFD ends\n";
inline constexpr size_t kFetchEscapesWidth = 95;
// The decoded text of FetchEscapesBody(rows): each line's number
// ("row-0000000007") and its kFetchEscapesLineText.
std::string FetchEscapesText(size_t rows);
// The lines of an escapes string of about `mb` million bytes (at least one).
size_t FetchEscapesRowsForMB(size_t mb);

// What the routes answer:
//   GET /api/fetch/big?rows=N          FetchBigBody(N), made while it is sent (uncompressed);
//       or ?mb=M                       the rows of about M million bytes instead
//       &status=S                      with status S (200 by default)
//       &cut=K                         the connection broken after K bytes: a body cut short
//       &hold=K                        after K bytes the answer stalls until `gate` opens
//   GET /api/fetch/big-gzip?rows=N     FetchBigBody(N) gzip-compressed (Content-Encoding: gzip)
//       &breakAt=K                     the compressed data invalid after the first K bytes of the body
//   GET /api/fetch/big-string?rows=N   200, blanks and then one JSON string whose text is
//                                      FetchBigBody(N) (sent whole, uncompressed)
//   GET /api/fetch/escapes?rows=N      200, FetchEscapesBody(N), made while it is sent (uncompressed);
//       or ?mb=M                       the lines of about M million bytes instead
//       &end=E                         FetchEscapesBody(N, E): a string that breaks its form at its end
//   GET /api/fetch/unclosed?rows=N     200, FetchEscapesBody(N, "open"): a string never closed; or ?mb=M
//   GET /api/fetch/blank               200, only blanks: kFetchBlankBody
//   GET /api/fetch/escape-string       200, the JSON string kFetchEscapeStringBody
inline constexpr const char* kFetchBlankBody = " \t\r\n \n";
inline constexpr const char* kFetchEscapeStringBody = R"( "\u001b[31mred\u001b[0m")";

// `gate` holds the answers asked to stall; `meter`, when given, counts what
// the answers made while they are sent have sent.
void AddFetchStreamFixtures(Server& server, const Authorizer& authorize = {}, std::shared_ptr<FetchGate> gate = nullptr,
                            std::shared_ptr<FetchMeter> meter = nullptr);

}  // namespace tessvar::fakebi
