/*
 * Turns a Value into JSON text appended to the caller's string, either compact or indented by two
 * spaces a level. Both public writers go through AppendValue, which writes scalars itself and
 * hands lists to the recursive AppendNested. Strings and map keys share AppendJsonString, which
 * copies plain text between quotes and leaves the rest to support::JsonQuote. The only error comes
 * from a float that is NaN or infinite.
 */
#include <fmt/format.h>
#include <array>
#include <cmath>

#include "analysis/internal.h"
#include "support/json.h"

namespace tessvar::analysis {

namespace {

// Bytes a JSON string may carry as they are under the writer's rules.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  // Control bytes and bytes from 0x80 up are already false, so non-ASCII text also takes the
  // JsonQuote path.
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

void Indent(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<size_t>(level) * 2, ' ');
}

void AppendFloat(std::string& out, double d) {
  // -0.0 compares equal to 0, so only the sign bit tells them apart.
  if (d == 0 && std::signbit(d)) {
    out.append("-0");
    return;
  }
  out.append(support::FormatJsonNumber(d));
}

void AppendNested(std::string& out, const Nested& n, int level, bool indent) {
  switch (n.kind) {
    case Nested::Kind::Null: out.append("null"); return;
    case Nested::Kind::Bool: out.append(n.boolean ? "true" : "false"); return;
    // The number's stored text goes out verbatim, so its digits are not rounded through a double.
    case Nested::Kind::Number: out.append(n.text); return;
    case Nested::Kind::Text: AppendJsonString(out, n.text); return;
    case Nested::Kind::List:
      if (n.items.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out.push_back(',');
        if (indent) Indent(out, level + 1);
        AppendNested(out, n.items[i], level + 1, indent);
      }
      // The closing bracket lines up with the container, not its items: at level 1, items get four
      // spaces and the bracket two.
      if (indent) Indent(out, level);
      out.push_back(']');
      return;
    case Nested::Kind::Map:
      if (n.members.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      for (size_t i = 0; i < n.members.size(); ++i) {
        if (i) out.push_back(',');
        if (indent) Indent(out, level + 1);
        AppendJsonString(out, n.members[i].first);
        out.append(indent ? ": " : ":");
        AppendNested(out, n.members[i].second, level + 1, indent);
      }
      if (indent) Indent(out, level);
      out.push_back('}');
      return;
  }
}

support::Error AppendValue(std::string& out, Value v, int level, bool indent) {
  switch (v.kind()) {
    case Kind::Null: out.append("null"); break;
    case Kind::Bool: out.append(v.boolValue() ? "true" : "false"); break;
    case Kind::Number: out.append(v.text()); break;
    case Kind::Text: AppendJsonString(out, v.text()); break;
    case Kind::Int: fmt::format_to(std::back_inserter(out), "{}", v.intValue()); break;
    case Kind::Float: {
      double d = v.floatValue();
      // Returns before this value adds anything, but text already in out stays there.
      if (!std::isfinite(d)) return UnsupportedFloat(d);
      AppendFloat(out, d);
      break;
    }
    case Kind::List: AppendNested(out, v.list(), level, indent); break;
  }
  return {};
}

}  // namespace

// Expects a non-finite d; a finite one would be labelled as an infinity.
support::Error UnsupportedFloat(double d) {
  std::string_view form = std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
  return support::NewError(fmt::format("json: unsupported value: {}", form));
}

bool IsPlainJsonText(std::string_view s) {
  // The unsigned type keeps bytes such as 0xE4 from becoming negative indexes into kPlain.
  for (unsigned char c : s) {
    if (!kPlain[c]) return false;
  }
  return true;
}

void AppendJsonString(std::string& out, std::string_view s) {
  if (!IsPlainJsonText(s)) {
    out.append(support::JsonQuote(s, true));
    return;
  }
  out.push_back('"');
  out.append(s);
  out.push_back('"');
}

support::Error AppendValueJson(std::string& out, Value v) { return AppendValue(out, v, 0, false); }

// level is the depth of the line the value starts on; that first line gets no indent here.
support::Error AppendValueJsonIndent(std::string& out, Value v, int level) { return AppendValue(out, v, level, true); }

}  // namespace tessvar::analysis
