// The search-result parsers over any decodable JSON answer.
#include "biparser/search.h"
#include "fuzz_input.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessvar;
  auto doc = support::ParseJson(fuzz::AsText(data, size));
  if (!doc.ok()) return 0;
  // Both parsers get the same decoded answer, and either may refuse it; whatever one accepts is
  // also written out, so its whole result is walked.
  if (auto simple = biparser::ParseSearchResultsSimple(*doc); simple.ok()) (void)support::WriteJson(*simple);
  if (auto global = biparser::ParseGlobalSearchResults(*doc); global.ok()) (void)support::WriteJson(*global);
  return 0;
}
