// The JSON readers: the decoding reader, the literal-keeping reader and the
// value stream, and the project's writer over what they read. A document the
// literal reader accepts is written and read back to the same text.
#include "fuzz_input.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessvar;
  const std::string_view text = fuzz::AsText(data, size);
  if (auto doc = support::ParseJson(text); doc.ok()) {
    (void)support::WriteJson(*doc);
    (void)support::WriteJsonIndent(*doc);
  }
  if (auto lit = support::ParseJsonLiteral(text); lit.ok()) {
    const std::string once = lit->Write();
    auto again = support::ParseJsonLiteral(once);
    if (!again.ok() || again->Write() != once) __builtin_trap();
    (void)lit->ToJson();
  }
  support::JsonValueStream stream(text);
  for (int i = 0; i < 64 && !stream.AtEnd(); ++i) {
    if (!stream.Next().ok()) break;
  }
  return 0;
}
