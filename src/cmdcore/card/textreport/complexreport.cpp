/*
 * Downloads a complex report as an xlsx file and translates filter texts into the filters of its
 * child cards. previewComplexReportProCard checks the options, builds the request body, reserves a
 * file name when none was given, and then downloads. With filters present,
 * buildComplexReportProChildFilters reads the page, collects the selector mappings, resolves each
 * condition to one mapping and emits one filter object per target field. Filters are built before
 * a file is created, so a bad filter leaves nothing on disk.
 */
#include "cmdcore/card/textreport/complexreport.h"

#include <optional>

#include <fmt/format.h>

#include "cmdcore/card/shared/colfilter_internal.h"
#include "cmdcore/card/shared/page.h"
#include "cmdcore/output/output.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/outfile.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using support::Error;
using support::Json;
using support::Quote;
using support::Result;

namespace {

bool hasText(std::string_view s) { return !support::IsBlank(s); }

// The checks that come before any request: the workbook is downloaded
// whole, so table options have nothing to act on.
Error checkComplexReportProOptions(const Runtime& rt, cli::Command& cmd, const cardPreviewFlags& flags) {
  if (rt.Raw) return support::NewError("复杂报表 Pro 当前仅支持 xlsx 下载，不支持 --raw");
  if (cmd.Changed("format")) return support::NewError("复杂报表 Pro 当前仅支持 xlsx 下载，请移除 -f/--format");
  // Limit, precision and value format have non-empty defaults, so only Changed tells whether the
  // user gave them; the sort and column flags start empty, and their content is enough.
  if (cmd.Changed("limit") || cmd.Changed("precision") || cmd.Changed("value-format") || !flags.sortAsc.empty() ||
      !flags.sortDesc.empty() || !flags.columns.empty()) {
    return support::NewError(
        "复杂报表 Pro 当前仅支持下载完整 xlsx，不支持 --limit/--sort/--columns/--precision/--value-format");
  }
  if (!flags.dynamicParams.empty() || !flags.dynamicFields.empty()) {
    return support::NewError("复杂报表 Pro 首版暂不支持 --dynamic-param/--dynamic-field");
  }
  return {};
}

}  // namespace

std::string defaultComplexReportProOutputPath(const Runtime& rt, std::string_view cardID) {
  return fmt::format("complex_report_pro_{}_{}.xlsx", output::fileNameID(cardID), rt.invocationStamp());
}

Error previewComplexReportProCard(const Runtime& rt, cli::Command& cmd, std::string_view cardID, const cardMeta& meta,
                                  const cardPreviewFlags& flags) {
  if (Error err = checkComplexReportProOptions(rt, cmd, flags)) return err;
  auto segment = support::PathSegmentID(cardID);
  if (!segment.ok()) return segment.error();
  std::string output = flags.output.empty() ? defaultComplexReportProOutputPath(rt, cardID) : flags.output;
  if (output::namesStdout(output) || output::namesStderr(output)) {
    return support::NewError("复杂报表 Pro 下载的是 xlsx 二进制文件，请使用 -o 指定普通文件路径");
  }

  Json body = Json::object();
  // A blank card name falls back to the card id, and "name" is sent even if both are blank.
  body["name"] = hasText(meta.name) ? meta.name : (hasText(cardID) ? std::string(cardID) : std::string());
  if (!flags.filters.empty()) {
    auto childFilters = buildComplexReportProChildFilters(rt, flags.filters, meta);
    if (!childFilters.ok()) return childFilters.error();
    body["childFilters"] = std::move(*childFilters);
  }

  // The automatic name is taken first, by an empty file of this run that the
  // download replaces, so that another run of the same second gets a name
  // of its own; a failed download removes it again.
  std::optional<support::NewFile> taken;
  // Only the automatic name is reserved. A path given with -o is handed to the download as it is.
  if (flags.output.empty()) {
    auto made = support::NewFile::Create(output, 0600);
    if (!made.ok()) return support::WrapPrefix(made.error(), "下载复杂报表 Pro 失败: 创建输出文件失败");
    // Closed at once, since just the name is needed and the download puts its own file in this
    // place.
    if (Error err = made->Close()) return support::WrapPrefix(err, "下载复杂报表 Pro 失败: 创建输出文件失败");
    taken.emplace(std::move(*made));
    // The path is taken back from the created file, because it may differ from the name asked for;
    // the download and the final message must both use it.
    output = taken->Path();
  }

  // The transport streams the answer into a temporary file beside the
  // target and renames it only after a complete 2xx answer, so a failure
  // leaves no partial workbook and an existing file unchanged.
  auto bytes =
      rt.T->Download("POST", "/api/complex-report-pro/" + *segment + "/data", support::WriteJson(body), output, {});
  if (!bytes.ok()) return support::WrapPrefix(bytes.error(), "下载复杂报表 Pro 失败");
  // Without Keep the reserved file is removed when `taken` goes out of scope, which is how the
  // error return above cleans up.
  if (taken) taken->Keep();
  cmd.Out() << fmt::format("已写入复杂报表 Pro xlsx 到 {} ({} bytes)\n", output, *bytes);
  cmd.Out().flush();
  return {};
}

// Each entry of a selector's "columnMappings" becomes its own mapping, so one selector can appear
// several times under the same selectorID and name. Cards or entries that lack the expected
// structure are skipped without an error.
std::vector<complexReportProSelectorMapping> collectComplexReportProSelectorMappings(const std::vector<Json>& cards) {
  std::vector<complexReportProSelectorMapping> out;
  for (const Json& card : cards) {
    if (support::JsonTextMember(card, "cdType") != "SELECTOR") continue;
    const Json* content = support::JsonMember(card, "content");
    if (content == nullptr || !content->is_object()) continue;
    const std::string selectorType = support::JsonTextMember(*content, "selectorType");
    if (selectorType == "TREE" || selectorType == "TREE_SELECTOR" || selectorType == "COMBINATION") continue;

    const Json* settings = support::JsonMember(*content, "settings");
    // Settings inside the content go first; the card's own are read only when the content has no
    // settings object.
    if (settings == nullptr || !settings->is_object()) settings = support::JsonMember(card, "settings");
    const Json* asFilter = settings != nullptr ? support::JsonMember(*settings, "asFilter") : nullptr;
    const Json* columnMappings = asFilter != nullptr ? support::JsonListMember(*asFilter, "columnMappings") : nullptr;
    if (columnMappings == nullptr) continue;

    for (const Json& cm : *columnMappings) {
      if (!cm.is_object()) continue;
      complexReportProSelectorMapping mapping;
      mapping.selectorID = support::JsonTextMember(card, "cdId");
      mapping.selectorName = support::JsonTextMember(card, "name");
      if (const Json* source = support::JsonMember(cm, "sourceField"))
        mapping.sourceName = support::JsonTextMember(*source, "name");
      if (const Json* targets = support::JsonListMember(cm, "targetFields")) {
        for (const Json& t : *targets) {
          if (!t.is_object()) continue;
          // A dynamic-parameter target is recorded by the flag alone and never enters `targets`,
          // so targets.size() counts ordinary fields only.
          if (!support::JsonTextMember(t, "dpId").empty()) {
            mapping.hasDpTarget = true;
            continue;
          }
          mapping.targets.push_back({support::JsonTextMember(t, "cdId"), support::JsonTextMember(t, "dsId"),
                                     support::JsonTextMember(t, "fdId"), support::JsonTextMember(t, "name"),
                                     support::JsonTextMember(t, "fdType")});
        }
      }
      // A mapping with nothing but dynamic-parameter targets is kept on purpose: the resolver can
      // then say why the column is unsupported instead of reporting it as not found.
      if (!mapping.sourceName.empty() && (!mapping.targets.empty() || mapping.hasDpTarget)) {
        out.push_back(std::move(mapping));
      }
    }
  }
  return out;
}

// The returned pointer points into `mappings`, so that vector must outlive the result and stay
// unchanged while it is used. Matching is exact, including letter case.
Result<const complexReportProSelectorMapping*> resolveComplexReportProSelectorMapping(
    std::string_view column, const std::vector<complexReportProSelectorMapping>& mappings) {
  std::vector<const complexReportProSelectorMapping*> candidates;
  for (const auto& m : mappings) {
    // A mapping that matches by both names is still added once. A selector "Region" with source
    // field "area" and one target answers to either name; if it has two such mappings, "Region"
    // matches both and is refused below as ambiguous, while each source field name can still
    // single one out.
    if (m.sourceName == column || (m.selectorName == column && m.targets.size() == 1)) candidates.push_back(&m);
  }
  if (candidates.empty()) {
    return support::NewError(fmt::format(
        "未在页面选择器中找到可映射的筛选字段 {}；首版仅支持按普通选择器 sourceField 名称自动映射", Quote(column)));
  }
  if (candidates.size() > 1) {
    return support::NewError(fmt::format("筛选字段 {} 匹配到多个页面选择器，请改用更精确的字段名", Quote(column)));
  }
  const complexReportProSelectorMapping* m = candidates.front();
  // One dynamic-parameter target is enough to refuse the mapping, even beside ordinary targets;
  // otherwise the filter would reach only some of the fields the selector drives.
  if (m->hasDpTarget) {
    return support::NewError(fmt::format("筛选字段 {} 映射到了动态参数目标；首版暂不支持动态参数筛选", Quote(column)));
  }
  if (m->targets.empty()) {
    return support::NewError(fmt::format("筛选字段 {} 没有可用的子卡目标字段，无法自动映射", Quote(column)));
  }
  return m;
}

// The first call for a dataset fetches its columns and fills the cache; later calls for any field
// of it are answered from there. An empty dataset or field id returns before a request is made.
std::string datasetFieldTypeLookup::lookup(const std::string& dsID, const std::string& fdID) {
  if (dsID.empty() || fdID.empty()) return {};
  auto cached = cache_.find(dsID);
  if (cached == cache_.end()) {
    std::map<std::string, std::string> types;
    // A failed read stays unreported: the field then lacks a type, which
    // the caller reports.
    if (auto fields = fetchCardFieldInfo(rt_, dsID); fields.ok()) {
      // The fetched map is keyed by column name, while callers ask by field id, so it is indexed
      // anew. Columns lacking an id or a type are left out and look the same as unknown fields.
      for (const auto& [name, info] : *fields) {
        if (!info.FdID.empty() && !info.FdType.empty()) types[info.FdID] = info.FdType;
      }
    }
    // Stored even when the map is empty, so that a dataset whose read failed is not requested
    // again for the next target.
    cached = cache_.emplace(dsID, std::move(types)).first;
  }
  auto type = cached->second.find(fdID);
  return type == cached->second.end() ? std::string() : type->second;
}

// One suffix at most is removed: "f1_year_month" becomes "f1_year". An id with another ending,
// such as "f1_hour", comes back unchanged.
std::string baseSubDateFdID(std::string_view fdID) {
  for (std::string_view suffix : {"_quarter", "_month", "_week", "_year", "_day"}) {
    if (support::HasSuffix(fdID, suffix)) return std::string(fdID.substr(0, fdID.size() - suffix.size()));
  }
  return std::string(fdID);
}

// The result has one entry per input value, in the same order; a `values` that is not a list gives
// an empty list.
Json buildComplexReportProDisplayValues(const Json& values, std::string_view granularity) {
  Json out = Json::array();
  if (!values.is_array()) return out;
  for (const Json& v : values) {
    if (granularity == "WEEK" && v.is_string()) {
      std::string_view text = support::TrimSpace(v.get_ref<const std::string&>());
      size_t at = text.find(" W");
      if (at != std::string_view::npos) {
        std::string_view year = text.substr(0, at);
        std::string_view week = text.substr(at + 2);
        if (!year.empty() && !week.empty()) {
          // One leading zero goes: "2024 W05" splits into "2024" and "05" and reads "2024-5周",
          // while "2024 W12" reads "2024-12周".
          if (week.front() == '0') week.remove_prefix(1);
          out.push_back(fmt::format("{}-{}周", year, week));
          continue;
        }
      }
    }
    // Values that are not text, or do not have the week form, are passed on untouched, with their
    // blanks.
    out.push_back(v);
  }
  return out;
}

Json buildComplexReportProColumnFilter(const filter::FilterCondition& cond, const complexReportProTargetField& target,
                                       const std::string& fdType) {
  filter::FieldInfo info;
  // With a granularity the filter needs the id of the base date field: a target "f1_month" is sent
  // as "f1". Without one, the id is used exactly as the selector names it.
  info.FdID = cond.Granularity.empty() ? target.fdID : baseSubDateFdID(target.fdID);
  info.FdType = fdType;
  // The map's single key is the same target name that is passed to buildColumnFilter. The column
  // name in `cond` may be the selector's and would not find the field here.
  const filter::FieldMap fields{{target.name, info}};
  Json obj = filter::buildColumnFilter(target.name, cond.Operator, cond.Values, cond.Granularity, fields, false);
  obj["cdId"] = target.cdID;
  obj["dsId"] = target.dsID;
  obj["originFilterType"] = cond.Operator;
  const Json* values = support::JsonMember(obj, "filterValue");
  // Display values are derived from the "filterValue" of the finished object, not from the
  // condition, so the two lists describe the same values. If that member is absent, the display
  // list is empty.
  obj["displayValue"] = buildComplexReportProDisplayValues(values != nullptr ? *values : Json(), cond.Granularity);
  return obj;
}

// All or nothing: the first condition or target that cannot be mapped ends the call with an error,
// so a report is never requested with part of its filters.
Result<Json> buildComplexReportProChildFilters(const Runtime& rt, const std::vector<std::string>& filterTexts,
                                               const cardMeta& meta) {
  std::string pageID;
  // The card's "pgId" decides which page is searched for selectors; failing that, only the first
  // of "pgIds" is tried.
  if (hasText(meta.pgID)) {
    pageID = meta.pgID;
  } else if (!meta.pgIDs.empty() && hasText(meta.pgIDs.front())) {
    pageID = meta.pgIDs.front();
  } else {
    return support::NewError("复杂报表 Pro 使用 --filter 需要卡片元信息中包含 pgId");
  }
  auto page = fetchPageDetailMap(rt, pageID);
  if (!page.ok()) return page.error();
  const std::vector<Json> cards = pageCards(*page);
  const std::vector<complexReportProSelectorMapping> mappings = collectComplexReportProSelectorMappings(cards);
  const std::map<std::string, std::string> cardTypes = collectCardFieldTypes(cards);

  // The parser only needs the column names to split texts whose column
  // holds blanks or operator words.
  filter::FieldMap columns;
  for (const auto& m : mappings) {
    columns.emplace(m.sourceName, filter::FieldInfo{});
    // The selector name is offered under the same one-target condition that the resolver applies;
    // the two must change together, or the parser would recognise columns that cannot be resolved.
    // Repeated names are harmless, as emplace keeps the first.
    if (m.targets.size() == 1) columns.emplace(m.selectorName, filter::FieldInfo{});
  }
  auto conditions = filter::ParseFilterFlagsWithColumns(filterTexts, columns);
  if (!conditions.ok()) return conditions.error();

  // Declared outside the loop so that its cache serves all conditions and targets of this call.
  datasetFieldTypeLookup datasets(rt);
  Json childFilters = Json::object();
  for (const filter::FilterCondition& cond : *conditions) {
    auto mapping = resolveComplexReportProSelectorMapping(cond.ColumnName, mappings);
    if (!mapping.ok()) return mapping.error();
    for (const complexReportProTargetField& target : (*mapping)->targets) {
      if (target.cdID.empty() || target.fdID.empty() || target.name.empty()) {
        return support::NewError(fmt::format("筛选器 {} 的目标字段配置不完整，无法自动映射", Quote(cond.ColumnName)));
      }
      // The type is sought from the nearest source outwards: the target itself, then the columns
      // of the page's cards under "<cdId>|<fdId>", and last the dataset, which may cost a request.
      // A condition with a granularity skips that last step and may go on with an empty type.
      std::string fdType;
      if (hasText(target.fdType)) {
        fdType = target.fdType;
      } else if (auto known = cardTypes.find(target.cdID + "|" + target.fdID);
                 known != cardTypes.end() && hasText(known->second)) {
        fdType = known->second;
      }
      if (fdType.empty() && cond.Granularity.empty()) fdType = datasets.lookup(target.dsID, target.fdID);
      if (cond.Granularity.empty() && fdType.empty()) {
        return support::NewError(fmt::format("筛选器 {} 的目标字段 {} 缺少 fdType，无法安全生成 childFilters",
                                             Quote(cond.ColumnName), Quote(target.name)));
      }
      // Indexing creates a null entry for a child card seen for the first time, which the next
      // line turns into a list. Later conditions for the same card are appended, in the order
      // given.
      Json& list = childFilters[target.cdID];
      if (!list.is_array()) list = Json::array();
      list.push_back(buildComplexReportProColumnFilter(cond, target, fdType));
    }
  }
  return childFilters;
}

}  // namespace tessvar::cmdcore::card
