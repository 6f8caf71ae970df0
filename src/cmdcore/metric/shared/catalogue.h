// The metric catalogue: the projects (主题) with their metric counts and the
// directory tree of every project, for `metric project` and `metric tree`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The projects of a projects reply; "解析指标主题响应失败: %w" for a body that
// is no JSON object, "指标主题响应格式不正确" for a reply without a list.
support::Result<std::vector<support::Json>> parseMetricProjects(std::string_view body);
// "response" when it is a list, else the "contents" list of "response" (when
// an object) or of the reply itself; only objects are kept.
std::vector<support::Json> metricProjectList(const support::Json& reply);
// The projects whose lower-cased name contains the trimmed, lower-cased
// keyword; an empty keyword keeps all.
std::vector<support::Json> filterMetricProjectsByName(std::vector<support::Json> projects, std::string_view keyword);
// Fills "metricCnt" and "allMetricCnt" from the project's directory tree
// unless both are already texts: one tree call per such project with an id.
support::Error enrichMetricProjectsWithCounts(const Runtime& rt, std::vector<support::Json>& projects);
// The root directory node of one project's tree.
support::Result<support::Json> fetchMetricProjectTreeRoot(const Runtime& rt, const std::string& projectID);
// {"result": "ok", "response": [{"project": …, "tree": …}]}, one entry per
// project with an id, in the projects' order.
support::Result<support::Json> fetchMetricDirectoryTrees(const Runtime& rt);

// The box-drawing text of the combined trees.
std::string renderMetricDirectoryTree(const support::Json& combined, bool brief);
std::string metricProjectTreeLine(const support::Json& project, bool brief);
std::string metricDirectoryTreeLine(const support::Json& directory, bool brief);
void writeMetricDirectoryNode(std::string& out, const support::Json& node, const std::string& prefix, bool last,
                              bool brief);
// "指标 3" or "指标 3/5", "可管理 是|否", "可使用 是|否", as the node has them.
std::vector<std::string> metricTreeAttrs(const support::Json& node);

// The table of `metric project` ("指标主题列表").
render::TabularData buildMetricProjectTabular(const std::vector<support::Json>& projects, std::string_view keyword);

std::unique_ptr<cli::Command> newMetricProjectCmd(Provider provider);
std::unique_ptr<cli::Command> newMetricTreeCmd(Provider provider);

}  // namespace tessvar::cmdcore::metric
