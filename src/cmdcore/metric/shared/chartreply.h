// The chart reply of a metric card's data request, read one way for the two
// commands that take it: metric query turns the decoded reply
// (support::Json) into a table, batch-query the literal-keeping one
// (support::LiteralValue) into its JSON result, so that the values keep the
// server's number literals. Both find the same parts: the reply's "data"
// object, its "chartMain" object, and there the dimension fields
// ("row"."fields"), the dimension rows ("row"."data"), the metric header
// paths ("column"."data") and the value rows ("data"); and both name a
// field or header by the first non-empty text of a few keys. What each does
// with a part of the wrong shape is its own: the table fills in labels and
// skips cells, the batch result refuses the reply.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The two trees, seen the same way.
namespace chartnode {

inline const support::Json* member(const support::Json& obj, std::string_view key) {
  return support::JsonMember(obj, key);
}
inline const support::LiteralValue* member(const support::LiteralValue& obj, std::string_view key) {
  return obj.find(key);
}
inline bool isObject(const support::Json& v) { return v.is_object(); }
inline bool isObject(const support::LiteralValue& v) { return v.kind() == support::LiteralValue::Kind::Object; }
inline bool isList(const support::Json& v) { return v.is_array(); }
inline bool isList(const support::LiteralValue& v) { return v.kind() == support::LiteralValue::Kind::Array; }
// The value's text when it is a string, else nullptr.
inline const std::string* text(const support::Json& v) {
  return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}
inline const std::string* text(const support::LiteralValue& v) {
  return v.kind() == support::LiteralValue::Kind::String ? &v.text() : nullptr;
}
// The elements of a list, for iteration in either direction.
inline const support::Json& elements(const support::Json& list) { return list; }
inline const std::vector<support::LiteralValue>& elements(const support::LiteralValue& list) { return list.items(); }

// The member when it is an object, else nullptr.
template <class Node>
const Node* childObject(const Node* obj, std::string_view key) {
  if (obj == nullptr) return nullptr;
  const Node* v = member(*obj, key);
  return v != nullptr && isObject(*v) ? v : nullptr;
}

// The member of any kind, or nullptr.
template <class Node>
const Node* anyMember(const Node* obj, std::string_view key) {
  return obj == nullptr ? nullptr : member(*obj, key);
}

}  // namespace chartnode

// The parts of a chart reply, each nullptr where the reply has none. `data`
// and `chartMain` are objects; the four lists are the members as they came,
// of whatever kind.
template <class Node>
struct metricChartReply {
  const Node* data = nullptr;
  const Node* chartMain = nullptr;
  const Node* dimensionFields = nullptr;  // chartMain."row"."fields"
  const Node* dimensionRows = nullptr;    // chartMain."row"."data"
  const Node* metricHeaders = nullptr;    // chartMain."column"."data"
  const Node* valueRows = nullptr;        // chartMain."data"
};

// The four lists of a "chartMain" object (nullptr: none).
template <class Node>
metricChartReply<Node> readMetricChartMain(const Node* chartMain) {
  metricChartReply<Node> parts;
  parts.chartMain = chartMain;
  const Node* row = chartnode::childObject(chartMain, "row");
  const Node* column = chartnode::childObject(chartMain, "column");
  parts.dimensionFields = chartnode::anyMember(row, "fields");
  parts.dimensionRows = chartnode::anyMember(row, "data");
  parts.metricHeaders = chartnode::anyMember(column, "data");
  parts.valueRows = chartnode::anyMember(chartMain, "data");
  return parts;
}

// The parts of `reply` (the server's answer with its "response" taken).
template <class Node>
metricChartReply<Node> readMetricChartReply(const Node& reply) {
  const Node* data = chartnode::childObject(&reply, "data");
  metricChartReply<Node> parts = readMetricChartMain(chartnode::childObject(data, "chartMain"));
  parts.data = data;
  return parts;
}

// The error of a reply without "data", naming the metric.
support::Error metricChartNoDataError(std::string_view metricName);

// The keys a field or header object is named by, in order: the card's own
// label keys, and the batch result's, which also takes a "name".
inline constexpr std::string_view kChartLabelKeys[] = {"title", "alias", "originTitle"};
inline constexpr std::string_view kChartColumnNameKeys[] = {"title", "alias", "originTitle", "name"};

// The first of `keys` whose member is a non-empty text, else "".
template <class Node>
std::string metricChartLabel(const Node& obj, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    const Node* v = chartnode::member(obj, key);
    const std::string* s = v != nullptr ? chartnode::text(*v) : nullptr;
    if (s != nullptr && !s->empty()) return *s;
  }
  return {};
}

// The label of a metric header path (a list of header objects, the
// metric's own last, a parent's before it): that of the last object with
// one, else "" (also for a path that is no list).
template <class Node>
std::string metricChartPathLabel(const Node& path, std::span<const std::string_view> keys) {
  if (!chartnode::isList(path)) return {};
  const auto& items = chartnode::elements(path);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (std::string label = metricChartLabel(*it, keys); !label.empty()) return label;
  }
  return {};
}

}  // namespace tessvar::cmdcore::metric
