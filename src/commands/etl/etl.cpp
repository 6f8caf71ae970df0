/*
 * Turns an ETL flow's detail into a text digest and assembles the command group that offers it.
 * The tree and search commands come ready-made from the resource helpers. The get command receives
 * renderETLDetail as its renderer, which gathers nodes, SQL, schedule and lineage into one digest
 * and falls back to plain JSON.
 */
#include "commands/etl/etl.h"

#include "biparser/etl.h"
#include "commands/etl/preview.h"
#include "commands/resource/resource.h"
#include "etlsched/status.h"
#include "etlsql/etlsql.h"
#include "render/etl_text.h"

namespace tessvar::commands::etl {

using support::Json;

namespace {

constexpr const char* kETLType = "ETL";
constexpr const char* kETLLabel = "ETL";

}  // namespace

std::string renderETLDetail(const Json& detail, const Json* lineage) {
  biparser::ETLNodeRecords nodes = biparser::GetNodeList(detail);
  if (nodes.empty()) return resource::detailFallbackJSON(detail);

  const std::map<std::string, std::string> sql = etlsql::GenerateETLSql(nodes);
  for (Json& node : nodes) {
    const std::string* id = support::JsonStringMember(node, "id");
    // A node without a string id cannot be matched to its SQL. It stays in the digest, just
    // without "equivalentSql".
    if (id == nullptr) continue;
    auto it = sql.find(*id);
    if (it != sql.end() && !it->second.empty()) node["equivalentSql"] = it->second;
  }

  render::ETLDigest digest;
  // The summary has to be built before the loop below, which moves the nodes out and leaves
  // emptied records behind.
  digest.summary = biparser::BuildETLSummary(nodes);
  digest.nodes = Json::array();
  for (Json& node : nodes) digest.nodes.push_back(std::move(node));
  if (const std::string* type = support::JsonStringMember(detail, "uniformResourceType")) {
    digest.uniformResourceType = *type;
  }
  digest.scheduleStatus = etlsched::Build(detail);
  if (lineage != nullptr) digest.lineage = *lineage;
  digest.lastExecution = render::ETLLastExecutionSummary(detail);

  auto text = render::RenderETLContentForGpt(digest);
  if (!text.ok()) return resource::detailFallbackJSON(detail);
  return std::move(*text);
}

std::unique_ptr<cli::Command> NewETLCmd(const Context& ctx) {
  auto etl = cli::NewGroupCommand("etl", "Torvix 相关操作", "Torvix 相关操作，包括获取目录树、搜索和获取详情");
  etl->AddCommand(resource::makeTreeCmd(ctx, kETLType, kETLLabel));
  etl->AddCommand(resource::makeSearchCmd(ctx, kETLType, kETLLabel));
  // The renderer signature of makeGetCmd includes a context, which renderETLDetail does not need,
  // so the lambda drops it.
  etl->AddCommand(resource::makeGetCmd(
      ctx, kETLType, kETLLabel,
      [](const Context&, const Json& detail, const Json* lineage) { return renderETLDetail(detail, lineage); }));
  etl->AddCommand(makeETLPreviewCmd(ctx));
  return etl;
}

}  // namespace tessvar::commands::etl
