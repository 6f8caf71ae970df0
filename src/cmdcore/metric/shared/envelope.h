// The versioned JSON of the metric commands for agents: the envelope, the
// stable record of one metric, the stable directory tree, and tables as
// JSON records. The server's replies vary between versions; the records
// take only named members by fixed rules and leave out everything else.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

inline constexpr std::string_view kMetricSchemaVersion = "1.0";
inline constexpr std::string_view kMetricResultInline = "inline";
inline constexpr std::string_view kMetricResultFile = "file";

// JSON documents for the envelope. A decoded value keeps its members in
// ascending byte order of their keys; a record keeps its declared order.
support::LiteralValue metricLiteral(const support::Json& v);
support::LiteralValue metricLiteral(const support::OrderedJson& v);

// Writes {"schemaVersion", "command", "resultMode", "rowCount", "columns"
// (left out when empty), "data" (left out when null is passed), "path"
// (left out when empty)} indented by two blanks, then a line break.
support::Error writeMetricJSONEnvelope(std::ostream& w, std::string_view schemaVersion, std::string_view command,
                                       std::string_view resultMode, int64_t rowCount,
                                       const std::vector<std::string>& columns, const support::LiteralValue* data,
                                       std::string_view path);
// The envelope with schema "1.0", result mode "inline" and no path.
support::Error writeMetricInlineJSON(std::ostream& w, std::string_view command, const support::LiteralValue& data,
                                     int64_t rowCount, const std::vector<std::string>& columns);

// One JSON object per display row of the table (a list; empty without a
// table): each header whose position the row has maps to the row's typed
// value there, or to its display text; a later header of the same name wins.
support::LiteralValue metricTabularRecords(const render::TabularData* table);

// ---- the metric record ----------------------------------------------------

// A member that may be left out (present false), written as null (no
// value) or hold a value.
template <class T>
struct metricContractSlot {
  bool present = false;
  std::optional<T> value;
};

struct metricContractDataset {
  std::string ID;    // "id"
  std::string Name;  // "name", left out when empty
};

struct metricContractField {
  std::string ID;         // "id" from "fdId"
  std::string Name;       // "name"
  std::string Type;       // "type" from "fdType", left out when empty
  std::string Role;       // "role" from "metaType", left out when empty
  std::string DatasetID;  // "datasetId" from "dsId", left out when empty
};

struct metricContractMatch {
  std::string Field;     // "field"
  std::string Mode;      // "mode": "exact" or "fuzzy"
  int64_t Priority = 0;  // "priority", left out when 0
  std::string Keyword;   // "keyword", left out when empty
};

struct metricContractAcceleration {
  std::string ID;                        // "id"
  metricContractSlot<int64_t> Priority;  // "priority": absent, null when no integer
};

struct metricContractStatistics {
  std::optional<int64_t> ReferenceCount;  // "referenceCount" from "referenceAllCnt"
  std::optional<int64_t> ViewCount;       // "viewCount" from "viewCnt"
};

struct metricContractPermissions {
  std::optional<bool> CanManage;  // "canManage"
  std::optional<bool> CanUse;     // "canUse"
};

struct metricContractCustomAttribute {
  std::string ID;        // "id", left out when empty
  std::string Name;      // "name"
  std::string Type;      // "type" from "valueType", left out when empty
  support::Json Values;  // "values": the list as received, or null
};

struct metricContractMetric {
  std::string ID;                                                      // "id"
  std::string Name;                                                    // "name"
  std::string Status;                                                  // "status"
  std::string Type;                                                    // "type" from "subType"
  std::string Description;                                             // "description" from "desc"
  std::string ProjectID;                                               // "projectId"
  std::string DirectoryID;                                             // "directoryId" from "dirId", else "parentDirId"
  std::optional<metricContractDataset> Dataset;                        // "dataset" from "dsInfo"
  metricContractSlot<std::vector<metricContractField>> Dimensions;     // "applicableDims"
  metricContractSlot<metricContractField> TimeField;                   // "timeDim"
  metricContractSlot<std::vector<metricContractField>> MeasureFields;  // "fdInfos"
  std::optional<metricContractMatch> Match;                            // search only
  std::optional<std::vector<metricContractAcceleration>> Accelerations;
  std::optional<metricContractStatistics> Statistics;                         // "statisticsData"
  std::optional<metricContractPermissions> Permissions;                       // "canManage", "canUse"
  metricContractSlot<std::vector<metricContractCustomAttribute>> Attributes;  // "bizAttrs"
  std::string UpdatedAt;                                                      // "updatedAt" from "utime"
};

// Builds the record of one metric. A member comes from `primary` when it
// has the key (whatever the value), else from `secondary`; either may be
// null. Without an acceleration list the record has no "accelerations".
// Fails with "指标响应缺少稳定契约必填字段: id=%q name=%q" when the id or
// the name is empty.
support::Result<metricContractMetric> metricContractFromRaw(const support::Json* primary,
                                                            const support::Json* secondary,
                                                            const std::vector<support::Json>* accelerations);
support::LiteralValue metricContractMetricJSON(const metricContractMetric& m);

// The sub-records, from one source value each.
std::optional<metricContractDataset> metricContractDatasetValue(const support::Json& v);
std::optional<metricContractField> metricContractFieldValue(const support::Json& v);
// null gives null, a list its field records, anything else an empty list.
metricContractSlot<std::vector<metricContractField>> metricContractFields(const support::Json& v);
std::vector<metricContractAcceleration> metricContractAccelerations(const std::vector<support::Json>& items);
std::optional<metricContractStatistics> metricContractStatisticsValue(const support::Json& v);
std::optional<metricContractPermissions> metricContractPermissionsValue(const support::Json* canManage,
                                                                        const support::Json* canUse);
metricContractSlot<std::vector<metricContractCustomAttribute>> metricContractCustomAttributes(const support::Json& v);

// ---- the directory tree ---------------------------------------------------

struct metricContractTreeNode {
  std::string ID;                                // "id", left out when empty
  std::string Name;                              // "name"
  std::string Type;                              // "type"
  std::optional<int64_t> MetricCount;            // "metricCount" from "metricCnt"
  std::optional<int64_t> AllMetricCount;         // "allMetricCount" from "allMetricCnt"
  std::optional<bool> CanManage;                 // "canManage"
  std::optional<bool> CanUse;                    // "canUse"
  std::vector<metricContractTreeNode> Children;  // "children", always written
};

// The fixed root over one "METRIC_PROJECT" node per entry of the combined
// trees' "response" that has a "project" object, each holding its directory
// tree. In brief mode no counts or permissions. A project or directory
// without id or name fails with "%s响应缺少稳定契约必填字段: id=%q name=%q".
support::Result<metricContractTreeNode> metricContractTree(const support::Json& combined, bool brief);
support::Result<metricContractTreeNode> metricContractTreeProject(const support::Json& project, bool brief);
support::Result<metricContractTreeNode> metricContractTreeDirectory(const support::Json& directory, bool brief);
void metricContractTreeMetadata(metricContractTreeNode& node, const support::Json& source, bool brief);
support::Error validateMetricContractTreeNode(const metricContractTreeNode& node, std::string_view what);
// The nodes of the subtree, itself included.
int64_t metricContractTreeNodeCount(const metricContractTreeNode& node);
support::LiteralValue metricContractTreeNodeJSON(const metricContractTreeNode& node);

}  // namespace tessvar::cmdcore::metric
