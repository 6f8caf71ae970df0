// How the digest layouts read decoded values the way a text-template engine
// does: a field of a map (null when missing), a range over a list or a map,
// a length; reading a field of anything else is an execution error of the
// named template, and the digest is then not written at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::render::tmpl {

class Reader {
 public:
  explicit Reader(std::string_view templateName) : name_(templateName) {}

  support::Error Fail(std::string_view where, std::string_view what) const;
  // The field of a map, null when the map lacks it.
  support::Result<const support::Json*> Field(const support::Json& receiver, std::string_view key,
                                              std::string_view where) const;
  // A list in order, a map's values in key order, nothing for null.
  support::Result<std::vector<const support::Json*>> Range(const support::Json& v, std::string_view where) const;
  // The length of a list, map or text, in decimal.
  support::Result<std::string> Length(const support::Json& v, std::string_view where) const;

 private:
  std::string name_;
};

// The shared null value a missing field reads as.
const support::Json& Null();

// A value as the engine prints it: strings as they are, numbers in their
// shortest form (1e+06 from a million on), null as "<no value>".
std::string Value(const support::Json& v);
// A count the program computed itself: decimal, whatever its size.
std::string Count(const support::Json& v);
// The engine's truth: present and not null, false, zero or empty.
bool Holds(const support::Json& v);

// Text written line by line; every line ends with a line break.
class Lines {
 public:
  void Line(std::string_view text) {
    out_ += text;
    out_ += '\n';
  }
  // An empty line unless the text is empty or already ends with one.
  void Separate() {
    if (!out_.empty() && !(out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\n\n") == 0)) out_ += '\n';
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// One side of a lineage ("upstream" or "downstream"), when it holds
// entries: an empty line, the heading with the count and ")", and per
// resource "- **name** (type)" and "  - ID: id".
support::Error WriteLineageSide(const Reader& r, Lines& out, const support::Json& lineage, std::string_view key,
                                std::string_view heading);

// The lineage block of the ETL and page digests: a rule, "## 血缘关系", and
// "### 上游资源 (n)" / "### 下游资源 (n)" with one entry per resource.
support::Error WriteLineageBlock(const Reader& r, Lines& out, const support::Json& lineage);

}  // namespace tessvar::render::tmpl
