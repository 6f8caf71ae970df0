// Markdown-like text of one card's detail answer.
#pragma once

#include <string>

#include "support/json.h"

namespace tessvar::render {

// The card heading and facts, its pages, dataset, field zones, dynamic
// fields, selector configuration (selector cards) and child cards. Values of
// an unexpected type read as absent. Never fails.
std::string RenderCardInfoAsText(const support::Json& card);

// Appends the selector section of a card's "content" object to `out`.
void RenderSelectorConfig(std::string& out, const support::Json& content);

}  // namespace tessvar::render
