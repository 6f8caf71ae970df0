// The card group's command tree (get, preview) and the card endpoint
// contract. The commands' work lives in the sub-packages: the shared part
// (metadata, column filters, the page read), data and paging, dynamic fields
// and parameters, page selectors and their defaults, text and complex
// report cards, and the preview driver on top of them.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmdcore/contract.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::card {

// The endpoints every card command may call.
const Contract& cardContract();

// Builds the "card" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewCardCmd(Provider provider);

}  // namespace tessvar::cmdcore::card
