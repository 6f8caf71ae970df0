// The lines of a tree drawn in text: every node a line made of its
// ancestors' prefix, a connector and its label; children below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessvar::support {

// The connector in front of a node's label: "└── " for the last of its
// siblings, "├── " otherwise.
inline std::string_view TreeConnector(bool last) { return last ? "└── " : "├── "; }
// The prefix the children of a node extend theirs with: four blanks below a
// last sibling, "│   " below any other.
inline std::string TreeChildPrefix(std::string_view prefix, bool last) {
  std::string out(prefix);
  out += last ? "    " : "│   ";
  return out;
}

// Appends the line of `node` (prefix, connector, `label(node)`, line break)
// and then, depth first, those of the nodes `children(node)` gives (a
// vector of pointers, in order). The depth is that of the tree given.
template <class Node, class Label, class Children>
void WriteTreeLines(std::string& out, const Node& node, const std::string& prefix, bool last, const Label& label,
                    const Children& children) {
  out += prefix;
  out += TreeConnector(last);
  out += label(node);
  out += "\n";
  const std::vector<const Node*> below = children(node);
  const std::string childPrefix = TreeChildPrefix(prefix, last);
  for (size_t i = 0; i < below.size(); ++i) {
    WriteTreeLines(out, *below[i], childPrefix, i + 1 == below.size(), label, children);
  }
}

}  // namespace tessvar::support
