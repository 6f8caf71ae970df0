/*
 * Builds the `ds` group and turns a dataset's detail answer into text. A plain `ds get` hands its
 * fetching and printing to resource::runGet and supplies only callbacks, while
 * --validate-downstream fetches the detail here, checks the lineage and puts the report after the
 * digest. Both roads meet in renderDatasetDetail, which parses the detail first and then picks the
 * brief or the full form. Association text is optional on both roads: a failed lookup adds nothing
 * and does not fail the command.
 */
#include "commands/ds/ds.h"

#include "apiclient/endpoints.h"
#include "biparser/dataset.h"
#include "commands/common/apifetch.h"
#include "commands/common/resource_fetch.h"
#include "commands/ds/downstream.h"
#include "commands/ds/execute_sql.h"
#include "commands/ds/internal.h"
#include "commands/resource/resource.h"
#include "malloy/malloy.h"
#include "render/association.h"
#include "render/dataset_text.h"
#include "support/endpoint.h"

namespace tessvar::commands::ds {

using support::Error;
using support::Json;

namespace {

// The flag targets of one `ds get` command. downstreamLimits has no flag in makeDsGetCmd, so the
// validation runs with that type's own defaults.
struct DsGetOptions {
  bool assoc = false;
  bool validateDownstream = false;
  DownstreamValidationLimits downstreamLimits;
};

}  // namespace

// The top-level keys are present in the result even when the source lacks them, then as null.
// "fields" is added only when "columns" is an array, so an empty array gives an empty "fields" and
// a missing one gives no such member.
Json datasetBriefJSON(const Json& parsed) {
  Json brief = Json::object();
  for (const char* key : {"dsId", "name", "displayType", "status", "rowCount", "colCount"}) {
    const Json* v = support::JsonMember(parsed, key);
    brief[key] = v != nullptr ? *v : Json();
  }
  const Json* columns = support::JsonMember(parsed, "columns");
  if (columns == nullptr || !columns->is_array()) return brief;
  Json fields = Json::array();
  for (const Json& c : *columns) {
    // Entries that are not objects are dropped, so "fields" can be shorter than "columns".
    if (!c.is_object()) continue;
    Json f = Json::object();
    // These three keys are fixed for a field, the ones below are optional. A column holding only
    // name "amt" gives name "amt", fdType and metaType null, and no alias or formula member at
    // all.
    for (const char* key : {"name", "fdType", "metaType"}) {
      const Json* v = support::JsonMember(c, key);
      f[key] = v != nullptr ? *v : Json();
    }
    for (const char* key :
         {"fdId", "alias", "showName", "displayName", "baseFdType", "dataType", "calculationType", "formula"}) {
      if (std::string v = support::JsonTextMember(c, key); !v.empty()) f[key] = v;
    }
    fields.push_back(std::move(f));
  }
  brief["fields"] = std::move(fields);
  return brief;
}

// With --brief the function returns before the lineage and the Malloy source are touched, so a
// lineage passed in is ignored there. Both fallbacks print the detail as received, not the parsed
// form.
std::string renderDatasetDetail(const Context& ctx, const Json& detail, const Json* lineage) {
  Json parsed = biparser::ParseDatasetDetail(detail);
  if (ctx.flags().brief) {
    if (ctx.flags().format.text() == "json") return support::WriteJsonIndent(datasetBriefJSON(parsed));
    auto text = render::RenderDatasetBriefForGpt(parsed);
    return text.ok() ? std::move(*text) : resource::detailFallbackJSON(detail);
  }
  if (lineage != nullptr) parsed["lineage"] = *lineage;
  if (const Json* columns = support::JsonMember(parsed, "columns"); columns != nullptr && columns->is_array()) {
    // Virtual columns are appended to a copy: 10 columns and 2 virtual ones give the Malloy
    // conversion 12, while the renderer below still finds the 10 and the 2 under their own
    // members.
    Json all = *columns;
    if (const Json* virtuals = support::JsonMember(parsed, "virtualColumns");
        virtuals != nullptr && virtuals->is_array()) {
      for (const Json& v : *virtuals) all.push_back(v);
    }
    const std::string name = support::JsonTextMember(parsed, "name");
    malloy::SourceText source = malloy::DatasetToMalloySource(support::JsonTextMember(parsed, "dsId"), name, name, all);
    // Source and warnings are set together. Without a source text the warnings are dropped too.
    if (!source.text.empty()) {
      parsed["malloySource"] = source.text;
      parsed["malloyWarnings"] = source.warnings;
    }
  }
  auto text = render::RenderDatasetDetailForGpt(parsed);
  return text.ok() ? std::move(*text) : resource::detailFallbackJSON(detail);
}

// Only a failed request gets the association prefix; errors from the client setup and from
// unwrapping the answer pass through unchanged.
support::Result<std::string> fetchAndRenderAssoc(const Context& ctx, const std::string& datasetID) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  auto body = apiclient::GetDatasetAssociations(**client, datasetID);
  if (!body.ok()) return support::Wrap(body.error(), "获取关联关系失败: " + body.error().Message());
  auto obj = unwrapEvalResult(*body);
  if (!obj.ok()) return obj.error();
  return render::RenderAssociationSummary(support::unwrapAPIResponse(*obj));
}

namespace {

// The best-effort association section of `id`: empty when it cannot be had.
std::string assocSection(const Context& ctx, const std::string& id) {
  auto text = fetchAndRenderAssoc(ctx, id);
  return text.ok() ? std::move(*text) : std::string();
}

// `ds get` with --validate-downstream: the lineage is required, every
// downstream resource is read, and the report goes after the digest.
Error runDsGetValidated(const Context& ctx, cli::Command& cmd, const DsGetOptions& o, const std::string& id) {
  // makeDsGetCmd turns --brief away before calling this function, so SkipLineage is false on that
  // road.
  apiclient::GetDetailOptions options{.SkipLineage = ctx.flags().brief, .RequireLineage = true};
  auto body = fetchDetailData(ctx, kDatasetType, id, {options});
  if (!body.ok()) return support::Wrap(body.error(), "获取详情失败: " + body.error().Message());
  auto obj = unwrapEvalResult(*body);
  // A body that cannot be unwrapped is printed and the command ends without an error, with no
  // downstream check made.
  if (!obj.ok()) {
    resource::printBody(cmd, *body);
    return {};
  }
  // Points into *obj, so what is stored through it below also shows up in the raw composite built
  // from *obj. A lineage that is absent or not an object ends the command, since there would be
  // nothing to check.
  Json* lineage = obj->is_object() && obj->contains("lineage") ? &(*obj)["lineage"] : nullptr;
  if (lineage == nullptr || !lineage->is_object()) {
    return support::NewError("无法验证 downstream：详情响应缺少血缘数据");
  }
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  auto report = validateDatasetDownstream(**client, *lineage, o.downstreamLimits);
  if (!report.ok()) return report.error();
  const support::OrderedJson reportJSON = report->ToJson();

  // Raw output returns before the digest is built, so --assoc has no effect together with --raw
  // here.
  if (ctx.flags().raw) {
    // The composite is generic JSON, its members in name order at every
    // level, the report among the lineage's own members; the report itself
    // is a record and keeps its declared order. The placeholder takes the
    // report's place in name order before the conversion keeps that order.
    (*lineage)["downstreamValidation"] = nullptr;
    support::OrderedJson composite(*obj);
    composite["lineage"]["downstreamValidation"] = reportJSON;
    resource::printLine(cmd, support::WriteJson(composite));
    return {};
  }
  (*lineage)["downstreamValidation"] = Json(reportJSON);
  const Json& detail = resource::detailOf(*obj);
  std::string text = renderDatasetDetail(ctx, detail, lineage);
  // The order is digest, report, association section; the last is empty when its lookup fails.
  text += renderDownstreamValidation(*report);
  if (o.assoc) text += assocSection(ctx, id);
  resource::printText(cmd, text);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> makeDsGetCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("get <resource_id>", "获取数据集详情");
  cmd->SetSilenceUsage(true);
  cmd->longHelp =
      "获取数据集详情（含字段结构、血缘）。\n\n使用 --assoc 附加显示数据集关联关系摘要（关联的 ETL、数据融合等）。\n"
      "使用 --validate-downstream 逐个读取下游资源详情，识别已删除但仍残留在血缘中的资源。";
  cmd->args = cli::ExactArgs(1);
  // Shared, because the flags write through raw pointers into it and the handler reads it after
  // this function has returned. The handler's copy of the pointer keeps those targets alive.
  auto o = std::make_shared<DsGetOptions>();
  cmd->Flags().Bool(&o->assoc, "assoc", "", false, "附加显示数据集关联关系摘要");
  cmd->Flags().Bool(&o->validateDownstream, "validate-downstream", "", false, "逐个验证下游资源是否仍存在");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    if (o->validateDownstream) {
      // Refused before any request is sent: the brief form leaves out the lineage that the report
      // is about.
      if (ctx.flags().brief) return support::NewError("--validate-downstream 不能与 --brief 同时使用");
      return runDsGetValidated(ctx, self, *o, args[0]);
    }
    std::function<std::string(const std::string&)> assoc;
    // Without --assoc this stays an empty std::function.
    if (o->assoc) assoc = [ctx](const std::string& id) { return assocSection(ctx, id); };
    return resource::runGet(
        ctx, self, kDatasetType, args[0],
        [](const Context& c, const Json& detail, const Json* lineage) {
          return renderDatasetDetail(c, detail, lineage);
        },
        assoc);
  };
  return cmd;
}

std::unique_ptr<cli::Command> NewDsCmd(const Context& ctx) {
  auto ds = cli::NewGroupCommand("ds", "数据集相关操作", "数据集相关操作，包括获取目录树、搜索、获取详情和预览数据");
  ds->AddCommand(resource::makeTreeCmd(ctx, kDatasetType, kDatasetLabel));
  ds->AddCommand(makeDsSearchCmd(ctx));
  ds->AddCommand(makeDsGetCmd(ctx));
  ds->AddCommand(makeDsPreviewCmd(ctx));
  ds->AddCommand(makeDsExecuteSQLCmd(ctx));
  return ds;
}

}  // namespace tessvar::commands::ds
