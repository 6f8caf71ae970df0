// The `page` command group: the page tree and page search (page_list.h) and
// the page digest (`page get`) with each card's layout, dataset, selector
// effects and Malloy query.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/common/context.h"
#include "support/json.h"

namespace tessvar::commands::page {

// The group, ready to be attached to the root.
std::unique_ptr<cli::Command> NewPageCmd(const Context& ctx);

// The digest of one page's detail object with its lineage (nullptr: none);
// without `brief` each card that has a dataset gets its Malloy query. A
// digest that cannot be written comes back as the detail in indented JSON.
std::string renderPageDetail(const support::Json& detail, const support::Json* lineage, bool brief);

// The input of the card query: "id", "name", "type" of the parsed card, the
// raw card's "datasetInfo" (else its "content"."dsInfo", else null) and the
// fields of its chart zones, each marked with its "zone".
support::Json buildCardMalloyInput(const support::Json& rawCard, const support::Json& parsedCard);

}  // namespace tessvar::commands::page
