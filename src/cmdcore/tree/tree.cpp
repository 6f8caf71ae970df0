/*
 * Builds a tree command whose handler fetches the directory of one resource type and turns the
 * answer into text in stages: unwrap, flatten, render. A stage that fails ends the run by printing
 * the answer itself, so once the request has succeeded the handler returns no error.
 */
#include "cmdcore/tree/tree.h"

#include <fmt/format.h>

#include "biparser/tree.h"
#include "cmdcore/runtime.h"
#include "support/terminal.h"

namespace tessvar::cmdcore::tree {

using support::Error;

std::unique_ptr<cli::Command> newResourceTreeCmd(Provider provider, Contract contract, std::string resourceType,
                                                 const std::string& label) {
  auto cmd = std::make_unique<cli::Command>("tree", fmt::format("获取{}目录树", label));
  cmd->args = cli::ArbitraryArgs();
  // Captured by value because the handler runs after this function has returned. `label` is used
  // up in the help text above and is not needed later.
  cmd->run = [provider, contract, resourceType](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto base = provider(self);
    if (!base.ok()) return base.error();
    Runtime rt = (*base)->WithContract(contract);
    auto body = rt.Do("GET", "/api/directory/" + resourceType + "/authorized-tree", "");
    if (!body.ok()) return support::WrapPrefix(body.error(), "获取目录树失败");
    std::ostream& out = *rt.Out;
    if (rt.Raw) {
      out << unwrapEvalStringFor(out, *body) << "\n";
      return {};
    }
    auto obj = unwrapEvalResult(*body);
    if (!obj.ok()) {
      // Nothing more can be shown of an answer that is not JSON.
      out << unwrapEvalStringFor(out, *body) << "\n";
      return {};
    }
    auto nodes = biparser::FlattenDirectoryTree(*obj);
    if (!nodes.ok()) {
      // The reason goes to Err, and only when verbose, so Out holds nothing but the answer.
      if (rt.Verbose) {
        *rt.Err << support::ForTerminal(*rt.Err, "解析失败 (" + nodes.error().Message() + ")，输出原始 JSON\n");
      }
      out << *body << "\n";
      return {};
    }
    auto text = biparser::RenderDirectoryTreeAsText(*nodes, resourceType);
    if (!text.ok()) {
      out << *body << "\n";
      return {};
    }
    out << support::ForTerminal(out, *text);
    return {};
  };
  return cmd;
}

}  // namespace tessvar::cmdcore::tree
