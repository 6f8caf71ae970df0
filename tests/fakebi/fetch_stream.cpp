#include "fakebi/fetch_stream.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

#include <zlib.h>
#include <nlohmann/json.hpp>

namespace tessvar::fakebi {

namespace {

constexpr std::string_view kHead = "{\"rows\":[\n";
constexpr std::string_view kTail = "]}";
// Every row followed by two bytes: ",\n" between rows, " \n" after the last.
constexpr size_t kRowWidth = 71;
constexpr size_t kSlot = kRowWidth + 2;
// A piece of an answer: large enough that making it costs little per byte.
constexpr size_t kPieceBytes = 64 * 1024;

std::string row(size_t i) {
  char buf[kRowWidth + 1];
  // The id is padded with blanks, not zeros: every row has the same width
  // and the answer stays JSON.
  int n = std::snprintf(buf, sizeof buf, R"({"id":%10zu,"name":"row-%010zu","city":"北京","note":"a\tb"})", i, i);
  return std::string(buf, static_cast<size_t>(n));
}

// A body made of a head, `rows` slots of one width and a tail, so that any
// range of it can be made on its own.
struct SlottedBody {
  std::string_view head;
  size_t rows = 0;
  size_t width = 0;
  std::function<std::string(size_t k)> slot;
  std::string_view tail;

  size_t length() const { return head.size() + rows * width + tail.size(); }

  // The bytes from `from` on, at most about `max`.
  std::string range(size_t from, size_t max) const {
    std::string out;
    size_t at = from;
    while (at < length() && out.size() < max) {
      if (at < head.size()) {
        out += head.substr(at);
      } else if (at >= head.size() + rows * width) {
        out += tail.substr(at - head.size() - rows * width);
      } else {
        size_t k = (at - head.size()) / width;
        out += slot(k).substr(at - head.size() - k * width);
      }
      at = from + out.size();
    }
    return out;
  }
};

SlottedBody bigBody(size_t rows) {
  return {kHead, rows, kSlot, [rows](size_t k) { return row(k) + (k + 1 < rows ? ",\n" : " \n"); }, kTail};
}

// The bytes of FetchBigBody(rows) from `from` on, at most about `max`.
std::string bigRange(size_t rows, size_t from, size_t max) { return bigBody(rows).range(from, max); }

std::string escapesRowNumber(size_t k) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "row-%010zu", k);
  return std::string(buf, static_cast<size_t>(n));
}

// One line of the escapes string as it is sent: every kind of escape, raw
// UTF-8 of two, three and four bytes, and an odd width, so that over many
// lines the pieces of a transfer cut each of them at every place.
std::string escapesRow(size_t k) {
  return escapesRowNumber(k) + R"( \"q\" \\ \/ \b\f\r\t \u00e9\u4EAC \ud83d\ude00 \u001b é北京😀 \ud800 ends\n)";
}

constexpr std::string_view kEscapesHead = " \n\"";

std::string_view escapesTail(std::string_view end) {
  if (end == "open") return "";
  if (end == "trailing") return "\" x";
  if (end == "escape") return "\\x\"";
  return "\"\n";
}

SlottedBody escapesBody(size_t rows, std::string_view end) {
  return {kEscapesHead, rows, kFetchEscapesWidth, escapesRow, escapesTail(end)};
}

// A 200 answer made while it is sent, uncompressed.
Response sourced(SlottedBody body, const std::string& contentType) {
  auto source = std::make_shared<BodySource>();
  source->length = body.length();
  source->next = [body = std::move(body)](size_t offset, std::string& piece) {
    piece = body.range(offset, kPieceBytes);
    return true;
  };
  Response resp;
  resp.contentType = contentType;
  resp.source = std::move(source);
  return resp;
}

size_t param(const Request& r, const std::string& name, size_t fallback) {
  size_t at = ("&" + r.query + "&").find("&" + name + "=");
  if (at == std::string::npos) return fallback;
  try {
    return static_cast<size_t>(std::stoull(r.query.substr(at + name.size() + 1)));
  } catch (...) {
    return fallback;
  }
}

size_t rowsOf(const Request& r) {
  size_t mb = param(r, "mb", 0);
  return mb > 0 ? FetchBigRowsForMB(mb) : std::max<size_t>(1, param(r, "rows", 1));
}

// `text` in the gzip format, at the fastest level. With `breakAt` below its
// size, the deflate data stops being valid there: the bytes before it
// decode, then comes a block of the reserved type.
std::string gzip(const std::string& text, size_t breakAt = SIZE_MAX) {
  z_stream z{};
  // 16 + 15 window bits: a gzip header and trailer around the deflate data.
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  const bool broken = breakAt < text.size();
  const size_t take = broken ? breakAt : text.size();
  std::string out(deflateBound(&z, take) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(take);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A sync flush ends on a byte boundary, where the bad block can begin.
  deflate(&z, broken ? Z_SYNC_FLUSH : Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // The last block (bit 1) of the reserved type 11 (bits 2 and 3), and filler.
  if (broken) out += std::string("\x07") + std::string(16, '\0');
  return out;
}

}  // namespace

void FetchGate::Open() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

void FetchGate::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [this] { return open_; });
}

size_t FetchBigBodyLength(size_t rows) { return kHead.size() + rows * kSlot + kTail.size(); }

std::string FetchBigBody(size_t rows) { return bigRange(rows, 0, FetchBigBodyLength(rows)); }

size_t FetchBigRowsForMB(size_t mb) { return std::max<size_t>(1, mb * 1000 * 1000 / kSlot); }

std::string FetchEscapesBody(size_t rows, std::string_view end) {
  SlottedBody body = escapesBody(rows, end);
  return body.range(0, body.length());
}

std::string FetchEscapesText(size_t rows) {
  std::string out;
  for (size_t k = 0; k < rows; ++k) out += escapesRowNumber(k) + std::string(kFetchEscapesLineText);
  return out;
}

size_t FetchEscapesRowsForMB(size_t mb) { return std::max<size_t>(1, mb * 1000 * 1000 / kFetchEscapesWidth); }

void AddFetchStreamFixtures(Server& server, const Authorizer& authorize, std::shared_ptr<FetchGate> gate,
                            std::shared_ptr<FetchMeter> meter) {
  server.Route("GET", "/api/fetch/big", Guarded(authorize, [gate, meter](const Request& r) {
                 const size_t rows = rowsOf(r);
                 const size_t cut = param(r, "cut", SIZE_MAX);
                 const size_t hold = param(r, "hold", SIZE_MAX);
                 auto source = std::make_shared<BodySource>();
                 source->length = FetchBigBodyLength(rows);
                 source->next = [rows, cut, hold, gate, meter](size_t offset, std::string& piece) {
                   if (offset >= cut) return false;
                   if (offset >= hold && gate) gate->Wait();
                   size_t stop = std::min(cut, offset < hold ? hold : SIZE_MAX);
                   piece = bigRange(rows, offset, std::min(kPieceBytes, stop - offset));
                   if (piece.size() > stop - offset) piece.resize(stop - offset);
                   if (meter) meter->Add(piece.size());
                   return true;
                 };
                 Response resp;
                 resp.status = static_cast<int>(param(r, "status", 200));
                 resp.source = std::move(source);
                 return resp;
               }));
  server.Route("GET", "/api/fetch/big-gzip", Guarded(authorize, [](const Request& r) {
                 Response resp;
                 resp.body = gzip(FetchBigBody(rowsOf(r)), param(r, "breakAt", SIZE_MAX));
                 // Not a type the HTTP library compresses again.
                 resp.contentType = "application/octet-stream";
                 resp.headers.emplace_back("Content-Encoding", "gzip");
                 return resp;
               }));
  server.Route("GET", "/api/fetch/big-string", Guarded(authorize, [](const Request& r) {
                 // A charset keeps the HTTP library from compressing it.
                 Response resp = JSON(" \n\t" + nlohmann::json(FetchBigBody(rowsOf(r))).dump());
                 resp.contentType = "application/json; charset=utf-8";
                 return resp;
               }));
  auto escapes = [](const Request& r, std::string_view end) {
    size_t mb = param(r, "mb", 0);
    size_t rows = mb > 0 ? FetchEscapesRowsForMB(mb) : std::max<size_t>(1, param(r, "rows", 1));
    return sourced(escapesBody(rows, end), "application/json; charset=utf-8");
  };
  server.Route("GET", "/api/fetch/escapes", Guarded(authorize, [escapes](const Request& r) {
                 std::string end = "close";
                 size_t at = ("&" + r.query).find("&end=");
                 if (at != std::string::npos) end = r.query.substr(at + 4, r.query.find('&', at + 4) - (at + 4));
                 return escapes(r, end);
               }));
  server.Route("GET", "/api/fetch/unclosed",
               Guarded(authorize, [escapes](const Request& r) { return escapes(r, "open"); }));
  server.Route("GET", "/api/fetch/blank", Guarded(authorize, [](const Request&) { return Text(kFetchBlankBody); }));
  server.Route("GET", "/api/fetch/escape-string",
               Guarded(authorize, [](const Request&) { return JSON(kFetchEscapeStringBody); }));
}

}  // namespace tessvar::fakebi
