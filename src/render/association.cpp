/*
 * Turns an association answer into a Markdown section with one heading per category and one bullet
 * per related resource. RenderAssociationSummary gathers the usable items of every category first
 * and writes afterwards, so the section heading appears only if something will stand below it.
 * Unusable JSON shapes are skipped rather than reported.
 */
#include "render/association.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tessvar::render {

using support::Json;

namespace {

struct assocItem {
  std::string Name;
  std::string ID;
};

// A category's items: the member itself when it is a list, or its "readable"
// list when it is an object.
std::vector<assocItem> categoryItems(const Json& category) {
  const Json* list = nullptr;
  if (category.is_array()) {
    list = &category;
  } else if (category.is_object()) {
    auto it = category.find("readable");
    if (it != category.end() && it->is_array()) list = &*it;
  }
  std::vector<assocItem> items;
  // Any other shape, such as a string or an object without a readable list, counts as a category
  // with no items.
  if (list == nullptr) return items;
  for (const auto& el : *list) {
    if (!el.is_object()) continue;
    // Resource kinds name these members differently; the keys are candidates in order of
    // preference.
    assocItem item{support::JsonFirstText(el, {"name", "displayName", "objectName"}),
                   support::JsonFirstText(el, {"dataFlowId", "id", "objectId"})};
    // One of the two is enough for a bullet; with neither there is nothing to show.
    if (item.Name.empty() && item.ID.empty()) continue;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::string RenderAssociationSummary(const Json& associations) {
  if (!associations.is_object()) return "";
  // Object members iterate in ascending byte order of their names.
  std::vector<std::pair<std::string, std::vector<assocItem>>> categories;
  for (const auto& [name, value] : associations.items()) {
    auto items = categoryItems(value);
    if (!items.empty()) categories.emplace_back(name, std::move(items));
  }
  if (categories.empty()) return "";

  std::string out = "\n---\n\n## 关联关系\n";
  for (const auto& [name, items] : categories) {
    // Counts the kept items. A category "cards" with {name: Sales, id: c1}, {id: c2} and the
    // number 5 gets the heading "cards (2)".
    out += fmt::format("\n### {} ({})\n", name, items.size());
    for (const auto& item : items) {
      // The id stands in for a missing name and is then not repeated: the example gives "Sales"
      // with "(ID: c1)", then just "c2".
      out += "- **" + (item.Name.empty() ? item.ID : item.Name) + "**";
      if (!item.Name.empty() && !item.ID.empty()) out += " (ID: " + item.ID + ")";
      out += "\n";
    }
  }
  return out;
}

}  // namespace tessvar::render
