// Pure views of a workflow definition (the unwrapped answer of
// ".../process/{id}/select-by-id"): the classifiers the workflow commands
// share, the text digest of a definition with its embedded data flows, and
// the node lineage. Nothing here does I/O or fails; a member of another JSON
// kind than expected counts as absent.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/json.h"

namespace tessvar::cmdcore::workflow {

// ---------------------------------------------------------------------------
// Classifiers

// Whether a task runs a data flow: "dataFlowNode" or "dbdataFlowNode" true,
// or a "SUB_PROCESS" whose params.processType is "DATAFLOW"/"DB_DATAFLOW".
bool isDataflowTask(const support::Json& task);
// "DATAFLOW", "DB_DATAFLOW", the task's own "type", or "UNKNOWN".
std::string resolveTaskNodeType(const support::Json& task);
// The display name of a process type (text in any case, or its number).
std::string resolveProcessType(const support::Json& value);
// The display name of a schedule release state (text or number).
std::string resolveScheduleState(const support::Json& value);
// A time member: a text as it is; a positive number of seconds (or of
// milliseconds above 1e12) as local "YYYY-MM-DD HH:MM"; anything else "-".
std::string formatWorkflowTimeField(const support::Json& value);

// ---------------------------------------------------------------------------
// Detail digest

// The Markdown-like digest of one definition.
std::string renderWorkflowDetail(const support::Json& definition);
// Data-flow id (a data-flow task's params.processDefinitionId) to task name.
std::map<std::string, std::string> buildDataflowNameMap(const support::Json& definition);

// Data-flow actions: the summary (node count, types, inputs, outputs) and
// the per-action digest in reading order, appended to `out`.
void renderDataflowSummary(std::string& out, const support::Json& actions);
void renderDataflowActions(std::string& out, const support::Json& actions);
// The action objects in reading order: inputs, steps, outputs, each group
// left to right by position.x (equal x keeps list order).
std::vector<const support::Json*> topoSortActions(const support::Json& actions);
// position.x when it is a number, else 0.
double getPosX(const support::Json& action);

// ---------------------------------------------------------------------------
// Lineage

// {"processDefinitionId", "name", "nodes", "edges", "resources"}; "nodes" and
// "edges" are null when there are none.
support::Json buildWorkflowLineage(const support::Json& definition);
// {"datasets": [...], "dataflows": [...], "processes": [...]}, each a list of
// {"id", "name", "source"}, unique per list, id and source.
support::Json collectWorkflowLineageResources(const support::Json& definition);
// Adds the dataset and process references found in `value` (and in all it
// holds, members walked in key order) under `source`.
void collectResourceRefsFromMap(support::Json& resources, std::set<std::string>& seen, const support::Json& value,
                                const std::string& source);
// A task's params: the object itself, or a non-empty text holding a JSON
// object decoded; null otherwise.
support::Json paramsMap(const support::Json& value);

}  // namespace tessvar::cmdcore::workflow
