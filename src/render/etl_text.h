// The ETL flow digest for AI agents: head and runtime note, basic
// information, schedule status, last execution, flow summary, one block per
// node with its equivalent SQL, and lineage.
#pragma once

#include <optional>
#include <string>

#include "etlsched/status.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::render {

// What the digest is written from.
struct ETLDigest {
  // The node records, a JSON list of objects (biparser::GetNodeList), with
  // "equivalentSql" where the SQL generator gave one.
  support::Json nodes = support::Json::array();
  // biparser::BuildETLSummary of the nodes.
  support::Json summary;
  std::string uniformResourceType;
  std::optional<etlsched::Status> scheduleStatus;
  // {"upstream": [...], "downstream": [...]}; null when there is none.
  support::Json lineage;
  // ETLLastExecutionSummary of the detail; null when there is none.
  support::Json lastExecution;
};

// {"status", "submitTime"?, "startTime"?, "endTime"?} from the detail's
// "lastExecution" object; null when there is no such object or no status
// ("status", else "taskStatus").
support::Json ETLLastExecutionSummary(const support::Json& detail);

// The digest text. A value of a shape the layout cannot print (a "position"
// that is not an object, a lineage list that is a number, a list entry that
// is not an object where fields are read) is an error, and nothing is
// returned partially.
support::Result<std::string> RenderETLContentForGpt(const ETLDigest& digest);

}  // namespace tessvar::render
