// Large answers for the raw `fetch` command, made while they are sent so
// that the fake server never holds them whole: bodies to stream, bodies cut
// short, bodies that stall until the test lets them go on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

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

// The big body of `rows` rows: {"rows":[ on its own line, then one row a line
// ({"id":…,"name":"row-…","city":"北京","note":"a\tb"}, every row the same
// width), then ]}. Its length is FetchBigBodyLength(rows).
std::string FetchBigBody(size_t rows);
size_t FetchBigBodyLength(size_t rows);
// The rows of a body of about `mb` million bytes (at least one).
size_t FetchBigRowsForMB(size_t mb);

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
//   GET /api/fetch/blank               200, only blanks: kFetchBlankBody
//   GET /api/fetch/escape-string       200, the JSON string kFetchEscapeStringBody
inline constexpr const char* kFetchBlankBody = " \t\r\n \n";
inline constexpr const char* kFetchEscapeStringBody = R"( "\u001b[31mred\u001b[0m")";

void AddFetchStreamFixtures(Server& server, const Authorizer& authorize = {},
                            std::shared_ptr<FetchGate> gate = nullptr);

}  // namespace tessvar::fakebi
