// The `ds` command group: the dataset directory tree and the dataset digest
// (`ds get`, with the association summary on request).
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/common/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::ds {

// The group, ready to be attached to the root.
std::unique_ptr<cli::Command> NewDsCmd(const Context& ctx);

// "get <resource_id>" with --assoc.
std::unique_ptr<cli::Command> makeDsGetCmd(const Context& ctx);

// The digest of one dataset's detail object: with --brief the brief text,
// or the brief JSON when --format is exactly "json"; otherwise the full
// digest with the lineage (nullptr: none) and the Malloy source. A digest
// that cannot be written comes back as the detail in indented JSON.
std::string renderDatasetDetail(const Context& ctx, const support::Json& detail, const support::Json* lineage);

// The brief JSON object of a parsed dataset detail.
support::Json datasetBriefJSON(const support::Json& parsed);

// The association summary of a dataset.
support::Result<std::string> fetchAndRenderAssoc(const Context& ctx, const std::string& datasetID);

}  // namespace tessvar::commands::ds
