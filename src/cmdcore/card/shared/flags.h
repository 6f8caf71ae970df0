// The values of the `card preview` flags: one record per preview command,
// bound to its flags when the command is built and handed to each run (and
// on to the card type's own preview, such as the complex report's).
#pragma once

#include <string>
#include <vector>

namespace tessvar::cmdcore::card {

struct cardPreviewFlags {
  int limit = 10000;
  std::vector<std::string> filters;
  std::string sortAsc;
  std::string sortDesc;
  std::vector<std::string> columns;
  int precision = 6;
  std::string valueFormat = "formatted";
  std::string output;
  std::vector<std::string> dynamicParams;
  std::vector<std::string> dynamicFields;
  bool withDefaultFilters = false;
  std::string pageID;
};

}  // namespace tessvar::cmdcore::card
