// Reading the batch list: at most 1 MiB, one JSON array of query objects
// decoded strictly (unknown keys and wrong kinds refused), nothing after it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "cmdcore/metric/batch/batch.h"
#include "support/files.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::LiteralValue;
using support::Result;

namespace {

using Kind = LiteralValue::Kind;

// The kind of a value as the decoder's messages name it.
const char* batchKindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "布尔值";
    case Kind::Number: return "数字";
    case Kind::String: return "字符串";
    case Kind::Array: return "数组";
    case Kind::Object: return "对象";
  }
  // Follows the switch so that a value outside the listed kinds still returns text.
  return "值";
}

// `position` counts from 1, as in the other messages about list items.
Error batchFieldKindError(size_t position, std::string_view key, const LiteralValue& v, std::string_view want) {
  return support::NewError(
      fmt::format("第 {} 项字段 {} 应为{}，实际为{}", position, support::Quote(key), want, batchKindName(v.kind())));
}

// A text field: a string, or null for no change.
Error batchDecodeText(size_t position, std::string_view key, const LiteralValue& v, std::string& out) {
  // Leaving `out` untouched means a null text field keeps the item's default, just as an absent
  // one does.
  if (v.isNull()) return {};
  if (v.kind() != Kind::String) return batchFieldKindError(position, key, v, "字符串");
  out = v.text();
  return {};
}

// An integer field takes an integer literal only: no fraction, no exponent,
// within 64 bits.
Result<std::optional<int64_t>> batchDecodeInteger(size_t position, std::string_view key, const LiteralValue& v) {
  // A null succeeds with an empty optional, which lets the caller tell it from a written 0.
  if (v.isNull()) return std::optional<int64_t>();
  if (v.kind() != Kind::Number) return batchFieldKindError(position, key, v, "整数");
  const std::string& lit = v.text();
  // One leading minus is skipped before the digit check. A lone "-" has nothing after it and
  // fails, and so do "1.0" and "1e3", although their values are whole.
  size_t i = lit.size() > 0 && lit[0] == '-' ? 1 : 0;
  bool digits = i < lit.size();
  for (size_t j = i; j < lit.size(); ++j) {
    if (lit[j] < '0' || lit[j] > '9') digits = false;
  }
  if (!digits) {
    return support::NewError(fmt::format("第 {} 项字段 {} 应为整数，实际为 {}", position, support::Quote(key), lit));
  }
  // `strtoll` sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number. 9223372036854775808, one past the largest value, is caught here.
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(lit.c_str(), &end, 10);
  if (errno == ERANGE) {
    return support::NewError(fmt::format("第 {} 项字段 {} 超出整数范围: {}", position, support::Quote(key), lit));
  }
  return std::optional<int64_t>(static_cast<int64_t>(n));
}

// An engaged but empty list differs from no list: [] is stored as given and later refused by
// `validateMetricBatchItem`, whereas an omitted field keeps the card's grouping.
Error batchDecodeDimensions(size_t position, const LiteralValue& v, std::optional<std::vector<std::string>>& out) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (v.kind() != Kind::Array) return batchFieldKindError(position, "dimensions", v, "字符串数组");
  std::vector<std::string> dims;
  for (const LiteralValue& el : v.items()) {
    // `text` starts empty for each element, so a null element becomes an empty string in the list.
    std::string text;
    if (Error err = batchDecodeText(position, "dimensions", el, text)) return err;
    dims.push_back(std::move(text));
  }
  out = std::move(dims);
  return {};
}

// `batchItemKey` returns views into this table, and `batchDecodeMember` compares against these
// exact spellings. A new key needs an entry here and a branch there.
constexpr std::string_view kBatchItemKeys[] = {"id",       "metricId", "dimensions", "filters",    "sortAsc",
                                               "sortDesc", "offset",   "limit",      "valueFormat"};

// The record key a member key stands for: the exact key, else one equal to
// it ignoring letter case; "" for an unknown key.
std::string_view batchItemKey(std::string_view key) {
  for (std::string_view k : kBatchItemKeys) {
    if (k == key) return k;
  }
  for (std::string_view k : kBatchItemKeys) {
    if (support::EqualFold(k, key)) return k;
  }
  return {};
}

// Expects a key already mapped by `batchItemKey`. Whatever matches no branch above the integer
// decode is taken for "offset" or "limit", so a text key added to the table alone would be decoded
// as the limit.
Error batchDecodeMember(size_t position, std::string_view key, const LiteralValue& v, metricBatchItem& item) {
  if (key == "id") return batchDecodeText(position, key, v, item.ID);
  if (key == "metricId") return batchDecodeText(position, key, v, item.MetricID);
  if (key == "sortAsc") return batchDecodeText(position, key, v, item.SortAsc);
  if (key == "sortDesc") return batchDecodeText(position, key, v, item.SortDesc);
  if (key == "valueFormat") return batchDecodeText(position, key, v, item.ValueFormat);
  if (key == "dimensions") return batchDecodeDimensions(position, v, item.Dimensions);
  if (key == "filters") {
    // Kept as text for the filter parser; a null stays "null" and is refused
    // by the item's own checks.
    item.Filters = v.Write();
    return {};
  }
  auto n = batchDecodeInteger(position, key, v);
  if (!n.ok()) return n.error();
  if (key == "offset") {
    // A null offset leaves the present value, while a null limit below clears it, since only the
    // limit is optional.
    if (*n) item.Offset = **n;
  } else if (*n) {
    item.Limit = **n;
  } else {
    item.Limit.reset();
  }
  return {};
}

Result<std::vector<metricBatchItem>> batchDecodeItems(const LiteralValue& doc) {
  std::vector<metricBatchItem> items;
  // A null document decodes as an empty list, which `parseMetricBatchItems` then refuses for
  // having no items.
  if (doc.isNull()) return items;
  if (doc.kind() != Kind::Array) {
    return support::NewError(fmt::format("顶层应为查询对象数组，实际为{}", batchKindName(doc.kind())));
  }
  size_t position = 0;
  for (const LiteralValue& el : doc.items()) {
    ++position;
    metricBatchItem item;
    if (el.kind() == Kind::Object) {
      for (const auto& [key, value] : el.members()) {
        std::string_view field = batchItemKey(key);
        if (field.empty())
          return support::NewError(fmt::format("第 {} 项含未知字段 {}", position, support::Quote(key)));
        if (Error err = batchDecodeMember(position, field, value, item)) return err;
      }
    } else if (!el.isNull()) {
      // A null element gets past this check as an item with default fields; its empty id is
      // refused later.
      return support::NewError(fmt::format("第 {} 项应为对象，实际为{}", position, batchKindName(el.kind())));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// A decoded list cannot tell a null from an absent member; these two are
// refused when written as null.
Error batchRefuseNullMembers(const LiteralValue& doc) {
  // By the time this runs, `batchDecodeItems` has accepted the document, so anything other than an
  // array is a null document.
  if (doc.kind() != Kind::Array) return {};
  size_t position = 0;
  for (const LiteralValue& el : doc.items()) {
    ++position;
    for (std::string_view key : {"dimensions", "limit"}) {
      const LiteralValue* member = el.find(key);
      if (member != nullptr && member->isNull()) {
        return support::NewError(fmt::format("第 {} 项 {} 不能为 null；请省略该字段或提供有效值", position, key));
      }
    }
  }
  return {};
}

// At most `limit` bytes of `in`.
Result<std::string> batchReadStream(std::istream& in, size_t limit) {
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  // Reaching the end before `limit` bytes sets the fail and eof bits, which is normal for short
  // input. Only `bad()` marks a real read error, and `gcount()` gives the length to keep.
  if (in.bad()) return support::NewError("read standard input: input/output error");
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

Result<std::string> batchReadFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::PathError("open", path, errno);
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // Caps the read so the total never passes `limit`. With a limit of 1048577, sixteen full
    // 65536-byte reads leave a last request of one byte.
    const size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A signal can interrupt the read before any data arrives; the same request is simply made
      // again.
      if (errno == EINTR) continue;
      // Saved first because `close` may overwrite errno before the error is built.
      const int e = errno;
      ::close(fd);
      return support::PathError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

// The order of checks decides which error is reported: a bad item is named before trailing
// content, and that before a null member. Ids are checked last, on a list known to be well formed.
Result<std::vector<metricBatchItem>> parseMetricBatchItems(std::string_view text) {
  support::JsonValueStream stream(text);
  auto doc = stream.NextLiteral();
  if (!doc.ok()) return support::WrapPrefix(doc.error(), "查询列表 JSON 无效");
  auto items = batchDecodeItems(*doc);
  if (!items.ok()) return support::WrapPrefix(items.error(), "查询列表 JSON 无效");
  if (!stream.AtEnd()) return support::NewError("查询列表后不能有额外 JSON 内容");
  if (Error err = batchRefuseNullMembers(*doc)) return err;
  if (items->empty()) return support::NewError("每批至少包含 1 项");
  std::set<std::string> seen;
  for (size_t i = 0; i < items->size(); ++i) {
    metricBatchItem& item = (*items)[i];
    // Trimming comes before the duplicate check, so "a" and " a " count as the same id. The
    // trimmed forms are also the ones kept in the returned items.
    item.ID = support::TrimmedCopy(item.ID);
    item.MetricID = support::TrimmedCopy(item.MetricID);
    // The empty test runs first, so an empty id never enters `seen`. `insert` reports false for an
    // id already there, which flags the second occurrence and not the first.
    if (item.ID.empty() || !seen.insert(item.ID).second) {
      return support::NewError(fmt::format("第 {} 项 id 为空或重复", i + 1));
    }
  }
  return items;
}

Result<std::vector<metricBatchItem>> readMetricBatchItems(std::istream& in, const std::string& input) {
  if (input.empty()) return support::NewError("必须提供 --input <file.json|->");
  // Reading one byte past the maximum is what tells a full-size input from an oversized one.
  // Exactly the maximum passes, one more byte is refused, and the rest of a huge input is never
  // read.
  const size_t limit = static_cast<size_t>(kMetricBatchMaxInputBytes) + 1;
  auto text = input == "-" ? batchReadStream(in, limit) : batchReadFile(input, limit);
  if (!text.ok()) return text.error();
  if (text->size() > static_cast<size_t>(kMetricBatchMaxInputBytes)) {
    return support::NewError("batch-query 输入不能超过 1 MiB");
  }
  return parseMetricBatchItems(*text);
}

}  // namespace tessvar::cmdcore::metric
