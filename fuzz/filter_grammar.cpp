// The --filter grammar. The first line names known columns (separated by
// "|"); every further line is one filter text, parsed without and with that
// column knowledge, and the parses are turned into API filter bodies.
#include "filter/filter.h"
#include "fuzz_input.h"
#include "support/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessvar;
  std::vector<std::string> lines = fuzz::Lines(fuzz::AsText(data, size));
  filter::FieldMap fields;
  for (const std::string& name : support::Split(lines.front(), "|")) {
    if (!name.empty()) fields[name] = filter::FieldInfo{"id_" + name, "STRING", "", "", "", std::nullopt};
  }
  std::vector<std::string> texts(lines.begin() + 1, lines.end());
  (void)filter::HasAmbiguousOperatorSplit(texts);
  (void)filter::ResidualAmbiguities(texts, fields);
  for (const filter::FieldMap& known : {filter::FieldMap{}, fields}) {
    auto parsed = filter::ParseFilterFlagsWithColumns(texts, known);
    if (!parsed.ok()) continue;
    (void)filter::BuildColumnFilters(*parsed, known);
    (void)filter::BuildFilterBody(*parsed, "OR", known);
  }
  return 0;
}
