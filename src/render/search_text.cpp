/*
 * Turns a search result object into plain text for reading. RenderSearchResultsAsText takes the
 * items, the count and the search path out of the JSON, writes a header line and an optional scope
 * line, and then either one block per item or a hint that nothing is on the page. An item's block
 * is a title line with tags in brackets, followed by an indented detail line whose parts are
 * gathered in a list and joined, so that absent members leave no stray separator. The helpers hold
 * no changing state; they map codes to labels and tidy single texts.
 */
#include "render/search_text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/compiler.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::render {

using support::Json;

namespace {

// Serves both as the test for a path that needs cleaning and as the length to strip from a piece,
// so the opening parenthesis has to stay part of it.
constexpr std::string_view kDirectoryMarker = "DirectoryName(";

// Collapses white-space runs into single blanks, but only when the text holds
// white space other than the plain blank (line breaks, tabs, ideographic
// spaces ...); a text with only blanks is left exactly as it is.
std::string normalizeInline(const std::string& s) {
  // One tab or line break is enough to have the whole text rebuilt, blank runs included: "a  b"
  // stays as it is, while "a  b" followed by a tab and "c" becomes "a b c".
  bool needed = false;
  for (size_t pos = 0; pos < s.size();) {
    auto r = support::DecodeRune(s, pos);
    if (r.rune != U' ' && support::IsSpace(r.rune)) {
      needed = true;
      break;
    }
    pos += r.size;
  }
  if (!needed) return s;
  return support::Join(support::Fields(s), " ");
}

// Descriptions are cut by display width: 1 for ASCII, 2 for everything else.
std::string cutDescription(const std::string& s) {
  constexpr int kMaxWidth = 60;
  constexpr int kCutWidth = 57;
  // The full width is measured first, so that a text of 58 to 60 columns is kept whole instead of
  // being cut to make room for dots it does not need.
  int total = 0;
  for (size_t pos = 0; pos < s.size();) {
    auto r = support::DecodeRune(s, pos);
    total += r.rune < 0x80 ? 1 : 2;
    pos += r.size;
  }
  if (total <= kMaxWidth) return s;
  // The cut stops at 57 columns to leave three for the dots. With 31 Chinese characters the total
  // is 62; 28 of them take 56, the next would reach 58, so the result is 28 characters and "...",
  // 59 columns wide. Stepping by whole runes keeps a multi-byte character from being split.
  int width = 0;
  size_t end = 0;
  while (end < s.size()) {
    auto r = support::DecodeRune(s, end);
    int w = r.rune < 0x80 ? 1 : 2;
    if (width + w > kCutWidth) break;
    width += w;
    end += r.size;
  }
  return s.substr(0, end) + "...";
}

// Codes are compared exactly; "GLOBAL" and unknown types share the general label at the end.
std::string searchTypeLabel(std::string_view searchType) {
  if (searchType == "ETL") return "ETL";
  if (searchType == "DATA_SET") return "数据集";
  if (searchType == "PAGE") return "页面";
  return "BI 资源";
}

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string searchHeaderLine(std::string_view searchType, std::string_view keyword, std::string_view dirLabel,
                             int64_t total, int64_t n) {
  std::string line = "🔍 " + searchTypeLabel(searchType) + "搜索";
  if (!keyword.empty()) {
    line += " " + support::Quote(keyword);
    line += searchType == "PAGE" ? "（按名称/路径过滤）" : "（%关键词% 模糊匹配名称/描述）";
  } else {
    line += "（全部）";
  }
  line += fmt::format(": {} 条", total);
  // The page size is told only when it differs from the total: 20 items of 45 print both numbers,
  // while a full listing or an empty page prints the total alone.
  if (n > 0 && n < total) line += fmt::format("（本页 {} 条）", n);
  if (!dirLabel.empty()) line += "，目录 " + std::string(dirLabel);
  line += "\n";
  return line;
}
TESSVAR_GCC12_STRING_BOUNDS_END

std::string resourceTypeTag(const std::string& type) {
  if (type == "ETL") return "ETL";
  if (type == "CARD") return "卡片";
  if (type == "PAGE") return "仪表板";
  if (type == "DATA_SET") return "数据集";
  // An empty type gets a general word so that the tag is not blank, and an unknown one is shown as
  // its raw code.
  if (type.empty()) return "资源";
  return type;
}

// A code without an entry in the table comes back untranslated, so a new status still shows up in
// the output.
std::string statusTag(const std::string& status) {
  static const std::pair<std::string_view, std::string_view> kStatus[] = {
      {"FAILED", "失败"},  {"PAUSED", "已暂停"},  {"STOPPED", "已停止"},
      {"SUCCESS", "成功"}, {"CREATED", "已创建"}, {"RUNNING", "运行中"},
  };
  for (const auto& [code, label] : kStatus) {
    if (status == code) return std::string(label);
  }
  return status;
}

// The " H:M" of a cron value holding "hours" and "minute" members, as the
// texts stand; empty when either is missing.
std::string parseTimeFromCronValue(const std::string& value) {
  // Finds the member by plain text search, not by parsing. The marker includes the opening quote,
  // so a member matches only when it is a quoted string with no blanks around the colon; an empty
  // value counts as missing.
  auto extract = [&](std::string_view marker, std::string& out) {
    auto start = value.find(marker);
    if (start == std::string::npos) return false;
    start += marker.size();
    auto end = value.find('"', start);
    if (end == std::string::npos) return false;
    out = value.substr(start, end - start);
    return !out.empty();
  };
  std::string hours, minute;
  if (!extract("\"hours\":\"", hours) || !extract("\"minute\":\"", minute)) return "";
  // The leading blank lets callers append the result straight to a label. Hours "8" and minute "5"
  // give " 8:5", without zero padding.
  return " " + hours + ":" + minute;
}

// The enabled flag overrules the rest: a disabled schedule reads as unscheduled whatever its type.
// Unknown cron types and schedules are passed through as their raw codes, and the time is left out
// for hourly runs.
std::string formatDetailedSchedule(const std::string& schedule, const std::string& cronType,
                                   const std::string& cronValue, bool enabled) {
  if (!enabled) return "未调度";
  if (schedule == "CRON") {
    std::string time = cronValue.empty() ? std::string() : parseTimeFromCronValue(cronValue);
    if (cronType == "DAILY") return "每日" + time;
    if (cronType == "HOURLY") return "每小时";
    if (cronType == "WEEKLY") return "每周" + time;
    if (cronType == "MONTHLY") return "每月" + time;
    if (!cronType.empty()) return cronType;
    return "定时调度";
  }
  if (schedule == "EVENT") return "事件触发";
  if (schedule == "MANUAL") return "手动执行";
  return schedule;
}

// A time stamp shown by its date part.
std::string datePart(const std::string& stamp) { return stamp.substr(0, 10); }

// `index` is the zero-based position in the items array and is printed one higher.
std::string renderSearchItemCompact(const Json& item, size_t index, std::string_view searchType) {
  std::string out = fmt::format("[{}] {} ({})", index + 1, normalizeInline(support::JsonTextMember(item, "name")),
                                support::JsonTextMember(item, "id"));
  std::string resourceType = support::JsonTextMember(item, "resourceType");
  std::vector<std::string> tags;
  // Only a global search mixes resource types; for the others the header line already names the
  // type.
  if (searchType == "GLOBAL") tags.push_back(resourceTypeTag(resourceType));
  if (auto display = support::JsonTextMember(item, "displayType"); !display.empty()) tags.push_back(display);
  if (auto status = support::JsonTextMember(item, "status"); !status.empty()) tags.push_back(statusTag(status));
  if (!tags.empty()) out += " [" + support::Join(tags, "|") + "]";
  out += "\n";

  std::vector<std::string> parts;
  // The parent directory stands in only when the cleaned path is empty, so at most one location is
  // shown.
  std::string location = normalizeInline(CleanDirectoryPath(support::JsonTextMember(item, "path")));
  if (location.empty()) location = normalizeInline(support::JsonTextMember(item, "parentDir"));
  if (!location.empty()) parts.push_back(location);

  std::string description = support::JsonTextMember(item, "description");
  // The text "null" counts as no description. White space is collapsed before the cut so that the
  // width limit applies to what is really printed.
  if (!description.empty() && description != "null") parts.push_back(cutDescription(normalizeInline(description)));

  if (auto owners = support::JsonTextMember(item, "owners"); !owners.empty())
    parts.push_back("负责人 " + normalizeInline(owners));

  if (resourceType == "ETL") {
    int64_t executions = support::TruncToInt64(support::JsonNumberMember(item, "executions").value_or(0));
    std::string runs = fmt::format("执行{}次", executions);
    // Guards the division below, so a resource that has not run shows its count without a rate.
    // With 8 executions and 6 successes the rate is 6 / 8 * 100, printed as 75.0%.
    if (executions > 0) {
      double rate = support::JsonNumberMember(item, "successes").value_or(0) / static_cast<double>(executions) * 100;
      runs += fmt::format("({:.1f}%成功)", rate);
    }
    parts.push_back(runs);
    parts.push_back(formatDetailedSchedule(
        support::JsonTextMember(item, "schedule"), support::JsonTextMember(item, "cronType"),
        support::JsonTextMember(item, "cronValue"), support::JsonBoolMember(item, "enableSchedule").value_or(false)));
  }

  std::string updated = support::JsonTextMember(item, "updated");
  std::string created = support::JsonTextMember(item, "created");
  // One date at most is shown: the update date wins, and the creation date is used when the former
  // is empty or the text "null".
  if (!updated.empty() && updated != "null") {
    parts.push_back("更新 " + datePart(updated));
  } else if (!created.empty() && created != "null") {
    parts.push_back("创建 " + datePart(created));
  }

  if (!parts.empty()) out += "    " + support::Join(parts, " | ") + "\n";
  return out;
}

}  // namespace

std::string CleanDirectoryPath(std::string_view path) {
  if (path.find(kDirectoryMarker) == std::string_view::npos) return std::string(path);
  std::vector<std::string> pieces;
  for (const auto& raw : support::Split(path, ">")) {
    std::string_view piece = support::TrimSpace(raw);
    // Only a piece wrapped at both ends is unwrapped; others are kept, merely trimmed.
    if (support::HasPrefix(piece, kDirectoryMarker) && support::HasSuffix(piece, ")")) {
      // The prefix ends in "(" and the suffix is ")", so they cannot overlap and the length cannot
      // wrap below zero. For "DirectoryName(B)" it is 16 - 14 - 1 = 1, which leaves "B".
      piece = piece.substr(kDirectoryMarker.size(), piece.size() - kDirectoryMarker.size() - 1);
    }
    pieces.emplace_back(piece);
  }
  return support::Join(pieces, ">");
}

// A result that is not an object, or whose "items" is not an array, is treated like one without
// items, so odd input ends in a hint and not in an error.
TESSVAR_GCC12_STRING_BOUNDS_BEGIN
support::Result<std::string> RenderSearchResultsAsText(const Json& results, std::string_view searchType,
                                                       std::string_view keyword, std::string_view dirLabel) {
  static const Json kNoItems = Json::array();
  // Points either at the static empty array or into `results`; the items are not copied.
  const Json* items = &kNoItems;
  int64_t count = 0;
  std::string searchPath;
  if (results.is_object()) {
    if (auto it = results.find("items"); it != results.end() && it->is_array()) items = &*it;
    count = support::TruncToInt64(support::JsonNumberMember(results, "count").value_or(0));
    searchPath = support::JsonTextMember(results, "searchPath");
  }
  auto n = static_cast<int64_t>(items->size());
  // A positive count is trusted; a missing or zero one is replaced by the number of items at hand.
  // 20 items with count 0 give 20, while no items with count 45 keep 45, which selects the
  // out-of-range hint further down.
  int64_t total = (n == 0 || count > 0) ? count : n;

  std::string out = searchHeaderLine(searchType, keyword, dirLabel, total, n);
  if (!searchPath.empty()) out += "范围: " + normalizeInline(CleanDirectoryPath(searchPath)) + "\n";

  if (n > 0) {
    for (size_t i = 0; i < items->size(); ++i) {
      const Json& item = (*items)[i];
      // Entries that are not objects are skipped but still use up their number, so the printed
      // numbers match positions in the array.
      if (item.is_object()) out += renderSearchItemCompact(item, i, searchType);
    }
  } else if (total > 0) {
    // Reached when there are matches but none on this page, which calls for other advice than an
    // empty search.
    out += fmt::format("当前页为空（共 {} 条匹配）：offset 超出范围，请调整 --offset/--limit 翻页。\n", total);
  } else {
    out += "未找到匹配的资源。请尝试调整搜索条件。\n";
  }
  return out;
}
TESSVAR_GCC12_STRING_BOUNDS_END

}  // namespace tessvar::render
