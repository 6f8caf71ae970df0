/*
 * Writes the lineage section of a Markdown text from JSON, following the rules of Go's
 * text/template for missing members, ranges and error messages. Reader looks members up and words
 * the failures; WriteLineageBlock prints the section heading and calls WriteLineageSide for
 * upstream and then downstream. The first error is returned at once, and lines already added to
 * the output stay there.
 */
#include "render/template_reader.h"

#include "support/textfmt.h"

namespace tessvar::render::tmpl {

using support::Json;

// One shared null that lives as long as the program, so Field can hand out a pointer to it for a
// missing member.
const Json& Null() {
  static const Json kNull;
  return kNull;
}

std::string Value(const Json& v) { return support::FormatTemplateValue(v); }

std::string Count(const Json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  return Value(v);
}

bool Holds(const Json& v) { return support::TemplateTruth(v); }

support::Error Reader::Fail(std::string_view where, std::string_view what) const {
  return support::NewError("template: " + name_ + ": executing \"" + name_ + "\" at <" + std::string(where) +
                           ">: " + std::string(what));
}

// A missing key is not an error and yields null, but a lookup on null itself or on any other
// non-object fails. The returned pointer refers into `receiver`, which must outlive it.
support::Result<const Json*> Reader::Field(const Json& receiver, std::string_view key, std::string_view where) const {
  if (receiver.is_object()) {
    auto it = receiver.find(key);
    return it == receiver.end() ? &Null() : &*it;
  }
  if (receiver.is_null()) return Fail(where, "nil pointer evaluating interface {}." + std::string(key));
  return Fail(where, "can't evaluate field " + std::string(key) + " in type " +
                         (receiver.is_string() ? "string" : "interface {}"));
}

// Null gives an empty list. For an object only the values are visited, not the keys. The pointers
// refer into `v`.
support::Result<std::vector<const Json*>> Reader::Range(const Json& v, std::string_view where) const {
  std::vector<const Json*> items;
  if (v.is_array() || v.is_object()) {
    for (const Json& el : v) items.push_back(&el);
    return items;
  }
  if (v.is_null()) return items;
  return Fail(where, "range can't iterate over " + Value(v));
}

// A string's length is its bytes, not its characters. Unlike Range, null is an error here.
support::Result<std::string> Reader::Length(const Json& v, std::string_view where) const {
  if (v.is_array() || v.is_object()) return std::to_string(v.size());
  if (v.is_string()) return std::to_string(v.get_ref<const std::string&>().size());
  return Fail(where, "error calling len: len of type " + std::string(v.type_name()));
}

support::Error WriteLineageSide(const Reader& r, Lines& out, const Json& lineage, std::string_view key,
                                std::string_view heading) {
  const std::string where = ".lineage." + std::string(key);
  auto list = r.Field(lineage, key, where);
  // The list is looked up, counted and ranged before the first line is written, so a bad list
  // leaves no heading behind. A non-empty string, for example, has a length but is refused by
  // Range.
  if (!list.ok()) return list.error();
  if (!Holds(**list)) return {};
  auto count = r.Length(**list, where);
  if (!count.ok()) return count.error();
  auto entries = r.Range(**list, where);
  if (!entries.ok()) return entries.error();
  out.Line("");
  // `heading` must end with the opening parenthesis that is closed here: "### 上游资源 (" with 3
  // entries becomes "### 上游资源 (3)".
  out.Line(std::string(heading) + *count + ")");
  for (const Json* e : *entries) {
    // All three members are read before either line is written, so a failing entry is not printed
    // in part.
    auto name = r.Field(*e, "name", ".name");
    if (!name.ok()) return name.error();
    auto type = r.Field(*e, "type", ".type");
    if (!type.ok()) return type.error();
    auto id = r.Field(*e, "id", ".id");
    if (!id.ok()) return id.error();
    out.Line("- **" + Value(**name) + "** (" + Value(**type) + ")");
    out.Line("  - ID: " + Value(**id));
  }
  return {};
}

support::Error WriteLineageBlock(const Reader& r, Lines& out, const Json& lineage) {
  // Lineage that counts as false prints nothing, not even the separator. Otherwise the heading is
  // written before either side is looked at.
  if (!Holds(lineage)) return {};
  out.Line("");
  out.Line("---");
  out.Line("");
  out.Line("## 血缘关系");
  if (auto err = WriteLineageSide(r, out, lineage, "upstream", "### 上游资源 (")) return err;
  return WriteLineageSide(r, out, lineage, "downstream", "### 下游资源 (");
}

}  // namespace tessvar::render::tmpl
