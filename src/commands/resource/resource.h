// The three read-only views every resource group offers, built for one
// resource type: its directory tree, a name search, and the detail of one
// resource rendered as a digest. The `etl` group uses all three; `ds` and
// `page` reuse some of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "commands/common/context.h"
#include "support/json.h"

namespace tessvar::commands::resource {

// Turns one resource's detail (the "data" object of the detail body, or the
// whole body when it has none) and its lineage (nullptr when there is none)
// into the text `get` prints as it is. It never fails: a detail no digest can
// be made of comes back as indented JSON.
using DetailRenderer =
    std::function<std::string(const Context& ctx, const support::Json& detail, const support::Json* lineage)>;

// "tree": the type's authorised directory tree as indented text, filtered by
// --keyword/-k and --max-depth (0: every level). `label` names the type in
// the help texts.
std::unique_ptr<cli::Command> makeTreeCmd(Context ctx, std::string resourceType, const std::string& label);

// "search [keyword]": the first 500 resources of the type whose names match
// the keyword (all of them without one), optionally within --dir-id/-d.
std::unique_ptr<cli::Command> makeSearchCmd(Context ctx, std::string resourceType, const std::string& label);

// "get <resource_id>": the detail and, unless --brief, the lineage, printed by
// `render`; without a renderer the detail body is printed as it came.
std::unique_ptr<cli::Command> makeGetCmd(Context ctx, std::string resourceType, const std::string& label,
                                         DetailRenderer render);

// What `get` does for one id: the detail (and, unless --brief, the lineage)
// printed by `render`, followed by `append(id)` when given (a section that
// is best effort, empty when it has nothing); with --raw, or a body that is
// not a JSON object, the body as it came. A failed detail request is the
// error "获取详情失败: ...".
support::Error runGet(const Context& ctx, cli::Command& cmd, const std::string& resourceType, const std::string& id,
                      const DetailRenderer& render,
                      const std::function<std::string(const std::string& id)>& append = {});

// Server text on the command's output for reading (control characters made
// visible when that output is a terminal).
void printText(cli::Command& cmd, std::string_view text);
// JSON, or an answer that parsed as JSON, byte for byte and a line break:
// a terminal gets the same bytes as a pipe.
void printLine(cli::Command& cmd, std::string_view text);
// An answer as it came (a JSON string unquoted, unwrapEvalStringFor) and a
// line break.
void printBody(cli::Command& cmd, std::string_view body);

// The body read as a JSON object; with --raw, or when it cannot be read,
// it has been printed as it came (a JSON string unquoted, a line break
// added) and nothing is returned.
std::optional<support::Json> readOrPrintBody(const Context& ctx, cli::Command& cmd, const std::string& body);

// The resource's detail in a detail body: its "data" member when that is an
// object, else the whole body.
const support::Json& detailOf(const support::Json& body);

// What `search` prints for a search answer: the result list as text; with
// --raw, or an answer that is not a JSON object or not a search result, the
// body as it came (with --verbose a parse hint on standard error first).
void printSearchResults(const Context& ctx, cli::Command& cmd, const std::string& body, const std::string& resourceType,
                        const std::string& keyword, const std::string& directoryID);

// The detail as the digests fall back to it: JSON indented by two spaces,
// keys in order, no line break after it.
std::string detailFallbackJSON(const support::Json& detail);

}  // namespace tessvar::commands::resource
