// The hidden workflow group: workflows and data flows of the scheduler —
// the paged list with the data flows each workflow embeds, one definition as
// a digest, its node lineage, its schedule, event trigger, alert and
// permission settings, one instance, and the directory tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/contract.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::workflow {

// Builds the "workflow" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewWorkflowCmd(Provider provider);

// The endpoints the workflow commands may call; all of them are reads.
const Contract& WorkflowContract();

// The flags of the group, one record per group.
struct workflowOptions {
  int pageNo = 1;
  int pageSize = 20;
  std::string parentDir;
  bool showChild = false;
  bool showEmbedded = true;
  std::string instanceDomID;
  std::string instanceWorkflowID;
};

// One data-flow node found inside a listed workflow.
struct embeddedDataflow {
  std::string WorkflowName;
  std::string WorkflowID;
  std::string NodeName;
  std::string NodeID;
  std::string NodeType;
  std::string DataflowID;
};

// A definition as read: the object (its "response" member when that is an
// object) and the body as it came.
struct workflowDetail {
  support::Json definition;
  std::string body;
};

// GET ".../process/{id}/select-by-id", the id escaped as one path segment.
support::Result<workflowDetail> fetchWorkflowDetail(const Runtime& rt, std::string_view id);

// The list request body (compact JSON, members in key order).
std::string buildWorkflowListBody(const workflowOptions& opts, const std::vector<std::string>& args);
// The "工作流列表" table of a page object, in the table format; for a
// `terminal` its texts are escaped before the columns are measured.
std::string renderWorkflowList(const support::Json& page, bool terminal = false);
// A description cut to whole characters within 40 bytes plus "...", when
// longer than that.
std::string shortenWorkflowDescription(const std::string& text);
// Reads the definition of every listed workflow, one after the other, and
// collects its data-flow tasks; a workflow whose definition cannot be read
// is left out.
std::vector<embeddedDataflow> collectEmbeddedDataflows(const Runtime& rt, const support::Json& items);
// A line end and the "内嵌数据流 (n)" table (escaped for a `terminal` as
// renderWorkflowList is).
std::string renderEmbeddedDataflows(const std::vector<embeddedDataflow>& flows, bool terminal = false);

// "?domId=" (or "&domId=") and the domain id in query encoding; an empty
// domain id leaves the path as it is.
std::string appendDomID(const std::string& path, const std::string& domID);
// The domain of `instance get`: --dom-id, else that of the definition named
// by --workflow-id, else the runtime's.
support::Result<std::string> workflowInstanceDomID(const Runtime& rt, const workflowOptions& opts);
// A settings answer: with Raw as it came; otherwise "<label>:" (unless the
// format is json) and the object indented.
support::Error printWorkflowQueryResult(const Runtime& rt, std::string_view body, std::string_view label);

// The handlers, each over a runtime that already carries the contract.
support::Error runWorkflowList(const Runtime& rt, const workflowOptions& opts, const std::vector<std::string>& args);
support::Error runWorkflowGet(const Runtime& rt, std::string_view id);
support::Error runWorkflowLineage(const Runtime& rt, std::string_view id);
support::Error runWorkflowScheduleGet(const Runtime& rt, std::string_view id);
support::Error runWorkflowScheduleEventGet(const Runtime& rt, std::string_view id);
support::Error runWorkflowAlertGet(const Runtime& rt, std::string_view id);
support::Error runWorkflowPermissionGet(const Runtime& rt, std::string_view id);
support::Error runWorkflowInstanceGet(const Runtime& rt, const workflowOptions& opts, std::string_view instanceID);

}  // namespace tessvar::cmdcore::workflow
