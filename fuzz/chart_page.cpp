// Chart pages read with their row values apart, and scanned for their
// shape, against the decoded tree: the same rows, sort keys, reply, shape
// and errors for any text.
#include <optional>
#include <string>

#include "cmdcore/card/data/pageread.h"
#include "cmdcore/card/data/reply.h"
#include "fuzz_input.h"
#include "support/json.h"

namespace {

using tessvar::support::Json;

// The chartMain the paging reads: the response's when the response is an
// object, else the reply's own.
Json* readChartMain(Json& reply) {
  Json* obj = &reply;
  if (reply.is_object() && reply.contains("response") && reply["response"].is_object()) obj = &reply["response"];
  if (!obj->is_object() || !obj->contains("chartMain") || !(*obj)["chartMain"].is_object()) return nullptr;
  return &(*obj)["chartMain"];
}

bool sameShape(const tessvar::cmdcore::card::chartPageShape& got, Json& whole) {
  Json* main = readChartMain(whole);
  if (main == nullptr) return false;
  tessvar::cmdcore::card::chartPageShape want;
  if (main->contains("data") && (*main)["data"].is_array()) {
    want.rows = static_cast<int64_t>((*main)["data"].size());
  } else if (main->contains("row") && (*main)["row"].is_object() && (*main)["row"].contains("values") &&
             (*main)["row"]["values"].is_array()) {
    want.rows = static_cast<int64_t>((*main)["row"]["values"].size());
  }
  if (main->contains("count")) want.count = tessvar::support::JsonNumber((*main)["count"]);
  if (main->contains("hasMoreData") && (*main)["hasMoreData"].is_boolean()) {
    want.more = (*main)["hasMoreData"].get<bool>();
  }
  // NaN never comes out of a decoded count, so == is exact here.
  return got == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessvar;
  using namespace tessvar::cmdcore::card;
  const std::string_view text = fuzz::AsText(data, size);
  auto whole = support::ParseJson(text);
  auto page = readChartPage(text);
  const std::optional<chartPageShape> shape = scanChartPage(text);
  if (whole.ok() != page.ok()) __builtin_trap();
  if (!whole.ok()) {
    if (page.error().Message() != whole.error().Message() || shape) __builtin_trap();
    return 0;
  }
  if (shape && (!whole->is_object() || !sameShape(*shape, *whole))) __builtin_trap();
  if (!page->cells) {
    if (page->reply != *whole) __builtin_trap();
    return 0;
  }
  Json* wholeMain = readChartMain(*whole);
  if (wholeMain == nullptr) __builtin_trap();
  for (const CellFormatOptions& o : {CellFormatOptions{"formatted", 6}, CellFormatOptions{"raw", -1}}) {
    auto again = readChartPage(text);  // the rows give up their titles
    if (!again.ok() || !again->cells) __builtin_trap();
    Json* main = readChartMain(again->reply);
    if (main == nullptr) __builtin_trap();
    const chartRows want = extractChartRows(*wholeMain, o, true);
    const chartRows got = chartPageRows(*main, *again->cells, o, true);
    if (got.rows != want.rows || got.sortRows != want.sortRows) __builtin_trap();
  }
  // The reply is the decoded page with its row values emptied.
  (*wholeMain)["data"] = Json::array();
  if (wholeMain->contains("row") && (*wholeMain)["row"].is_object() && (*wholeMain)["row"].contains("values") &&
      (*wholeMain)["row"]["values"].is_array()) {
    (*wholeMain)["row"]["values"] = Json::array();
  }
  if (page->reply != *whole) __builtin_trap();
  return 0;
}
