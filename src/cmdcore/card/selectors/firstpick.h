// Selector defaults the server computes: "FIRST_PICK" defaults, and "MAX"
// defaults without a stored value, are evaluated through POST
// /api/page/first-pick as the BI front end does. Upstream selectors of a
// cascade are resolved first and sent along as filters and parameters.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmdcore/card/selectors/selector.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// At most this many selectors are evaluated by the server per preview.
inline constexpr size_t kMaxRuntimeSelectors = 20;

// Selector cdId to its cascade parents (page card objects), in page order.
using selectorCascadeParents = std::map<std::string, std::vector<support::Json>>;

selectorCascadeParents collectSelectorCascadeParents(const std::vector<support::Json>& cards);

// Whether the selector's default needs the server.
bool selectorNeedsRuntimeDefault(const support::Json& card, const support::Json& content);

// The defaults of one page, static or evaluated by the server, for one
// preview.
class selectorDefaultResolver {
 public:
  selectorDefaultResolver(const Runtime& rt, selectorCascadeParents cascadeParents, cardFieldTypes fieldTypes)
      : rt_(rt), cascadeParents_(std::move(cascadeParents)), fieldTypes_(std::move(fieldTypes)) {}

  // Resolves the seeds and every upstream selector they need: static
  // defaults at once, server defaults in passes, upstream first.
  support::Error prepare(const std::vector<support::Json>& cards);
  // The default of one selector, prepared on demand.
  support::Result<selectorDefaultValue> resolve(const support::Json& card);
  // The filters and parameters the cascade parents write into `card`.
  support::Result<selectorDefaults> upstreamFilters(const support::Json& card, const support::Json& content);
  // One first-pick request for these selectors.
  support::Error evaluateFirstPickBatch(const std::vector<support::Json>& cards);

  // Display names of the selectors the server evaluated, in order.
  const std::vector<std::string>& runtimeSelectors() const { return runtimeSelectors_; }

 private:
  const std::vector<support::Json>& parentsOf(const support::Json& card) const;

  const Runtime& rt_;
  selectorCascadeParents cascadeParents_;
  cardFieldTypes fieldTypes_;
  std::map<std::string, selectorDefaultValue> resolved_;
  std::vector<std::string> runtimeSelectors_;
};

}  // namespace tessvar::cmdcore::card
