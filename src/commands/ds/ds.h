// The `ds` command group: the dataset directory tree, the dataset search
// (with the lookup of one dataset by id), the dataset digest (`ds get`,
// with the association summary and the downstream check on request) and
// the preview of a dataset's rows.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/common/context.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::ds {

// The group, ready to be attached to the root.
std::unique_ptr<cli::Command> NewDsCmd(const Context& ctx);

// "search [keyword]" with --dir-id/-d, --id, --limit and --offset.
std::unique_ptr<cli::Command> makeDsSearchCmd(const Context& ctx);

// "get <resource_id>" with --assoc and --validate-downstream.
std::unique_ptr<cli::Command> makeDsGetCmd(const Context& ctx);

// "preview <ds_id>" with --limit, --filter, --combine-type, --sort-asc,
// --sort-desc and --columns.
std::unique_ptr<cli::Command> makeDsPreviewCmd(const Context& ctx);

// The road of `ds search --id`: the digest of one dataset (never its
// lineage), refused when a non-blank keyword is not part of its name
// (letter case ignored).
support::Error dsFindByID(const Context& ctx, cli::Command& cmd, const std::string& id, const std::string& keyword);

// The digest of one dataset's detail object: with --brief the brief text,
// or the brief JSON when --format is exactly "json"; otherwise the full
// digest with the lineage (nullptr: none) and the Malloy source. A digest
// that cannot be written comes back as the detail in indented JSON.
std::string renderDatasetDetail(const Context& ctx, const support::Json& detail, const support::Json* lineage);

// The brief JSON object of a parsed dataset detail.
support::Json datasetBriefJSON(const support::Json& parsed);

// The association summary of a dataset.
support::Result<std::string> fetchAndRenderAssoc(const Context& ctx, const std::string& datasetID);

// The preview answer (its "response" member already taken) as a table:
// title, the four summary items, one header per column object ("name(fdType)"
// with `verbose`), rows padded or cut to the headers, the footer.
render::TabularData buildDatasetTabular(const support::Json& preview, const std::string& datasetID, bool verbose);

}  // namespace tessvar::commands::ds
