// Structured JSON filter trees: each line is one filter text; the trees are
// validated against two known columns and expanded into query groups.
#include "filter/filter.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessvar;
  std::vector<std::string> texts = fuzz::Lines(fuzz::AsText(data, size));
  filter::FieldMap fields;
  fields["金额"] = filter::FieldInfo{"f1", "DOUBLE", "", "", "", std::nullopt};
  fields["城市"] = filter::FieldInfo{"f2", "STRING", "", "", "", std::nullopt};
  for (const filter::FieldMap& known : {filter::FieldMap{}, fields}) {
    auto plan = filter::ParseStructuredFilters(texts, "AND", known);
    if (!plan.ok()) continue;
    (void)plan->Root.ToJson().dump();
    // Never more than the allowed number of groups.
    if (plan->Groups.size() > static_cast<size_t>(filter::kMaxStructuredQueryGroups)) __builtin_trap();
  }
  return 0;
}
