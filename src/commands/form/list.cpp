// `form list [keyword]`: the forms as a table, or the folder tree.
#include <ostream>

#include "apiclient/form_endpoints.h"
#include "commands/form/internal.h"
#include "render/form.h"
#include "support/unicode.h"

namespace tessvar::commands::form {

using support::Error;
using support::Json;

namespace {

// One node of the folder tree; members of the wrong kind read as empty.
struct treeNode {
  std::string name;
  std::string id;
  std::string fileType;  // "FOLDER" for a folder, anything else for a form
  const Json* children = nullptr;

  // `children` points into `obj` and is not a copy, so the parsed JSON must outlive the node. It
  // stays nullptr when "child" is missing or is not an array.
  static treeNode From(const Json& obj) {
    treeNode n{support::JsonTextMember(obj, "name"), support::JsonTextMember(obj, "id"),
               support::JsonTextMember(obj, "fileType")};
    const Json* child = support::JsonMember(obj, "child");
    if (child != nullptr && child->is_array()) n.children = child;
    return n;
  }
  bool isFolder() const { return fileType == "FOLDER"; }
};

// The list of forms of a list answer's data: the data itself, or an
// object's "contents", else its "data"; nullptr for any other shape.
const Json* formListItems(const Json& data) {
  if (data.is_array()) return &data;
  // The order of the keys is the precedence: "contents" wins when both hold arrays, and a
  // "contents" of another kind falls through to "data".
  for (std::string_view key : {"contents", "data"}) {
    const Json* v = support::JsonMember(data, key);
    if (v != nullptr && v->is_array()) return v;
  }
  return nullptr;
}

Error formListTree(const Context& ctx, cli::Command& cmd, apiclient::Client& client, std::string_view keyword) {
  auto body = apiclient::FormFolderTree(client);
  if (!body.ok()) return support::Wrap(body.error(), "获取目录树失败: " + body.error().Message());
  auto data = formObjectData(ctx, cmd.Out(), *body);
  if (!data.ok()) return data.error();
  // An empty optional means formObjectData has already printed the body, so no tree heading may
  // follow it.
  if (!*data) return {};
  std::string text = "表单目录树\n";
  const Json* child = support::JsonMember(**data, "child");
  if (child != nullptr) printFormTree(text, *child, "", keyword);
  printFormText(cmd.Out(), text);
  return {};
}

}  // namespace

// Works in two passes per level: first it picks the nodes to show, then it draws them. The
// connector depends on which node is the last one shown, which is not known until the filtering is
// done. A form that is filtered out takes its own children with it, since the recursion visits
// kept nodes only.
void printFormTree(std::string& text, const Json& nodes, const std::string& prefix, std::string_view keyword) {
  if (!nodes.is_array()) return;
  // Lowering both the keyword and the names makes the match ignore case, so callers may pass the
  // keyword as typed. An empty keyword keeps every form.
  const std::string needle = support::ToLower(keyword);
  std::vector<treeNode> kept;
  for (const Json& item : nodes) {
    if (!item.is_object()) continue;
    treeNode n = treeNode::From(item);
    // A folder stays even when nothing below it matches.
    if (!n.isFolder() && !needle.empty() && support::ToLower(n.name).find(needle) == std::string::npos) continue;
    kept.push_back(std::move(n));
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    const treeNode& n = kept[i];
    // Counted among the kept nodes: if the third of three siblings is filtered out, the second one
    // gets the closing "└── ".
    const bool last = i + 1 == kept.size();
    text += prefix;
    text += last ? "└── " : "├── ";
    text += n.isFolder() ? "📁" : "📋";
    text += " " + n.name + "  (" + n.id + ")\n";
    // The prefix grows by four columns per level. Below a last sibling it is blank; otherwise it
    // carries "│" on, so that the line reaches the next sibling. A node at the second level under
    // a non-last parent thus starts with "│   ├── " or "│   └── ".
    if (n.children != nullptr) printFormTree(text, *n.children, prefix + (last ? "    " : "│   "), keyword);
  }
}

std::unique_ptr<cli::Command> newFormListCmd(ContextPtr ctx) {
  auto cmd = std::make_unique<cli::Command>("list [keyword]", "列出/搜索表单（--tree 显示目录结构）");
  cmd->args = cli::MaximumNArgs(1);
  // The flag set writes through the raw pointer while the closure shares ownership, so the value
  // is still alive when the command runs after this function has returned.
  auto tree = std::make_shared<bool>(false);
  cmd->Flags().Bool(tree.get(), "tree", "", false, "以目录树形式展示");
  cmd->run = [ctx, tree](cli::Command& c, const std::vector<std::string>& args) -> Error {
    const std::string keyword = args.empty() ? std::string() : args[0];
    auto client = getAPIClient(*ctx);
    if (!client.ok()) return client.error();
    // The tree path deals with --raw itself, through formObjectData; the check further down covers
    // the plain list.
    if (*tree) return formListTree(*ctx, c, **client, keyword);

    auto body = apiclient::FormList(**client);
    if (!body.ok()) return support::Wrap(body.error(), "获取表单列表失败: " + body.error().Message());
    if (ctx->flags().raw) {
      printFormBody(c.Out(), *body);
      return {};
    }
    auto data = apiclient::UnwrapSurveyResponse(*body);
    if (!data.ok()) return data.error();
    const Json* forms = formListItems(*data);
    // An answer of an unknown shape becomes an empty list here, so the user sees a table without
    // rows rather than an error.
    render::TabularData table = render::BuildFormListTabular(forms ? *forms : Json::array(), keyword);
    printFormTable(c.Out(), table, *ctx);
    return {};
  };
  return cmd;
}

}  // namespace tessvar::commands::form
