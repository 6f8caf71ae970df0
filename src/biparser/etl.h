// ETL data flows: the node records of a flow's detail, in flow order, and
// the flow summary. The records are what the digest and the equivalent-SQL
// generator read.
#pragma once

#include <string_view>
#include <vector>

#include "support/json.h"

namespace tessvar::biparser {

// One node of a flow: a JSON object holding only the kept keys (see
// IsETLNodeKeptKey), with its "config" members lifted, the settings of its
// kind turned into derived keys (several of them lists of compact JSON
// texts), and the added "sourcesWithNames" and "usedBy".
using ETLNodeRecords = std::vector<support::Json>;

// The node records of an ETL detail object, from the first source that
// yields a node: the "meta" JSON text, the "actions" list, or "nodeOrderList"
// looked up in "actionMap". Empty when the flow holds no nodes; never fails.
ETLNodeRecords GetNodeList(const support::Json& detail);

// One merged node (its "config" members already lifted) turned into a record
// of the kept keys, with the derived keys of its "type". No "sourcesWithNames"
// or "usedBy" yet: those need the whole list.
support::Json processETLNode(support::Json node);

// Whether a node key survives into a record.
bool IsETLNodeKeptKey(std::string_view key);

// {"totalNodes", "nodeTypes": [{"type", "count"}] in byte order of the type
// (non-text types counted under ""), "inputDatasets": [{"dsId", "name"}],
// "outputDatasets": [{"name", "parentDirName"?}]}; null for no records.
support::Json BuildETLSummary(const ETLNodeRecords& records);

}  // namespace tessvar::biparser
