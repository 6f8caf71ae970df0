// The configuration file's codec: any decodable document that reads as a
// configuration is written and read back to the same file text.
#include "config/config.h"
#include "config/internal.h"
#include "fuzz_input.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessvar;
  auto doc = support::ParseJson(fuzz::AsText(data, size));
  if (!doc.ok()) return 0;
  auto cfg = config::detail::ConfigFromFileJson(*doc);
  if (!cfg.ok()) return 0;
  const std::string once = support::WriteJsonIndent(config::detail::ConfigToFileJson(*cfg));
  auto again = support::ParseJson(once);
  if (!again.ok()) __builtin_trap();
  auto back = config::detail::ConfigFromFileJson(*again);
  if (!back.ok()) __builtin_trap();
  if (support::WriteJsonIndent(config::detail::ConfigToFileJson(*back)) != once) __builtin_trap();
  for (const auto& [name, p] : cfg->Profiles) {
    if (p) (void)config::detail::EncodeSecretEntry(*p);
  }
  return 0;
}
