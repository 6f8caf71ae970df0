// What the files of the insight group share: the one request road of the
// insight commands, the page context and its checks, the page's insight
// settings, and the builders of the subcommands.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/common/context.h"
#include "commands/insight/insight.h"
#include "support/error.h"

namespace tessvar::commands::insight {

// One request of `page`, `card` or `inspect`: the run's client of the
// context's profile, bounded by the limits' request time-out.
support::Result<std::string> fetchInsightAPIData(const Context& ctx, const Limits& limits, std::string_view method,
                                                 std::string_view path, std::string_view body);

// What the pre-checks know of a page.
struct insightPageContext {
  std::string PageID;                            // trimmed
  std::string PageSegment;                       // PageID escaped as one path segment
  std::string PageType;                          // "pgType" as the server gave it
  std::map<std::string, std::string> CardTypes;  // cdId -> cdType, selector cards included
};

struct insightAnalysis {
  std::string ID;
  std::string Name;
};

struct insightPageSettings {
  bool Enabled = false;
  std::vector<insightAnalysis> Analyses;
};

support::Result<insightPageContext> loadInsightPageContext(const Context& ctx, const Limits& limits,
                                                           std::string_view pageID);
support::Error validateInsightPageType(const insightPageContext& page);
support::Result<insightPageSettings> loadInsightPageSettings(const Context& ctx, const Limits& limits,
                                                             const insightPageContext& page);

// Text out to the command's writer, with control characters made visible
// on a terminal.
void writeInsightText(std::ostream& out, std::string_view text);

std::unique_ptr<cli::Command> newInsightInspectCmd(const Context& ctx, const Limits& limits);
std::unique_ptr<cli::Command> newInsightAgentCmd(const Context& ctx);

}  // namespace tessvar::commands::insight
