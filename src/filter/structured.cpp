// Structured JSON filter trees: parsing, validation and the expansion into
// an OR of AND query groups.
#include <string>
#include <vector>

#include "filter/filter.h"
#include "filter/tables.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::filter {
namespace {

using support::LiteralValue;
using Groups = std::vector<std::vector<FilterCondition>>;

// These codes travel with a message into NewValidationError, and ValidationError::ToJson later
// writes the pair as "code" and "message".
constexpr const char* kInvalidJSON = "FILTER_INVALID_JSON";
constexpr const char* kInvalidNode = "FILTER_INVALID_NODE";
constexpr const char* kInvalidOperator = "FILTER_INVALID_OPERATOR";
constexpr const char* kUnknownField = "FILTER_UNKNOWN_FIELD";
constexpr const char* kInvalidValueCount = "FILTER_INVALID_VALUE_COUNT";
constexpr const char* kInvalidCombineType = "FILTER_INVALID_COMBINE_TYPE";
constexpr const char* kTooManyQueryGroups = "FILTER_TOO_MANY_QUERY_GROUPS";

// One node as read from JSON, before validation. Pointers refer into the
// document, which outlives the parse.
struct inputNode {
  std::string combineType;
  // Kept apart from the vector below so that "conditions": [] differs from a missing or null
  // member. The empty list still marks the node as a group and gets the message about a non-empty
  // array, not the one about being neither group nor leaf.
  bool conditionsIsList = false;
  std::vector<const LiteralValue*> conditions;
  bool hasChildren = false;
  std::string field;
  std::string op;
  // For both pointers nullptr means the member is absent, while a JSON null leaves a pointer to a
  // null value. decodeStructuredValues relies on that difference.
  const LiteralValue* value = nullptr;   // present, possibly null
  const LiteralValue* values = nullptr;  // present, possibly null
  std::string granularity;
};

support::Error invalid(const char* code, std::string message) { return NewValidationError(code, std::move(message)); }

// JSON kind names for shape errors. typeName below differs from this for null, arrays and objects,
// so the two are not interchangeable in messages.
const char* kindName(LiteralValue::Kind k) {
  switch (k) {
    case LiteralValue::Kind::Null: return "null";
    case LiteralValue::Kind::Bool: return "bool";
    case LiteralValue::Kind::Number: return "number";
    case LiteralValue::Kind::String: return "string";
    case LiteralValue::Kind::Array: return "array";
    case LiteralValue::Kind::Object: return "object";
  }
  return "value";
}

// The name of a value's type as the value-kind message prints it.
const char* typeName(LiteralValue::Kind k) {
  switch (k) {
    case LiteralValue::Kind::Null: return "<nil>";
    case LiteralValue::Kind::Bool: return "bool";
    case LiteralValue::Kind::Number: return "number";
    case LiteralValue::Kind::String: return "string";
    case LiteralValue::Kind::Array: return "[]interface {}";
    case LiteralValue::Kind::Object: return "map[string]interface {}";
  }
  return "unknown";
}

support::Error kindMismatch(const LiteralValue& v, std::string_view member, const char* want) {
  return invalid(kInvalidJSON, std::string("结构化筛选不是有效 JSON: json: cannot unmarshal ") + kindName(v.kind()) +
                                   " into member \"" + std::string(member) + "\" of type " + want);
}

// A text member; null leaves it empty.
support::Error readText(const LiteralValue& v, std::string_view member, std::string& out) {
  if (v.isNull()) return {};
  if (v.kind() != LiteralValue::Kind::String) return kindMismatch(v, member, "string");
  out = v.text();
  return {};
}

// Reads a node's members by their JSON kinds; a JSON null is an empty node.
support::Error decodeInputNode(const LiteralValue& doc, inputNode& node) {
  // The empty node that results has neither group nor leaf members, so parseDecodedNode refuses
  // it.
  if (doc.isNull()) return {};
  if (doc.kind() != LiteralValue::Kind::Object) {
    return invalid(kInvalidJSON, std::string("结构化筛选不是有效 JSON: json: cannot unmarshal ") +
                                     kindName(doc.kind()) + " into a filter node");
  }
  // Keys are matched exactly, including case, and a key outside this chain is ignored. The first
  // member of a wrong kind ends the walk.
  for (const auto& [key, v] : doc.members()) {
    support::Error err;
    if (key == "combineType") {
      err = readText(v, key, node.combineType);
    } else if (key == "field") {
      err = readText(v, key, node.field);
    } else if (key == "operator") {
      err = readText(v, key, node.op);
    } else if (key == "granularity") {
      err = readText(v, key, node.granularity);
    } else if (key == "conditions") {
      if (v.kind() == LiteralValue::Kind::Array) {
        node.conditionsIsList = true;
        for (const auto& item : v.items()) node.conditions.push_back(&item);
      } else if (!v.isNull()) {
        err = kindMismatch(v, key, "array");
      }
    } else if (key == "children") {
      // Set whatever the member holds, even null, because parseDecodedNode refuses the mere
      // presence of the key.
      node.hasChildren = true;
    } else if (key == "value") {
      node.value = &v;
    } else if (key == "values") {
      node.values = &v;
    }
    if (err) return err;
  }
  return {};
}

// Returns the canonical upper-case word: " or " becomes "OR", and blank text becomes "AND".
// compileStructuredDNF compares with "OR" exactly, so the tree must hold this result and not the
// raw text. The error quotes the text as it was given.
support::Result<std::string> validateStructuredCombine(std::string_view text) {
  std::string upper = support::ToUpper(support::TrimSpace(text));
  if (upper.empty()) return std::string("AND");
  if (upper == "AND" || upper == "OR") return upper;
  return invalid(kInvalidCombineType, "combineType 只支持 AND 或 OR，收到 " + support::Quote(text));
}

// Flattens scalars to text in input order: true becomes "true", 7 becomes "7". One null, array or
// object refuses the whole list.
support::Result<std::vector<std::string>> stringifyStructuredValues(const std::vector<const LiteralValue*>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const LiteralValue* v : items) {
    switch (v->kind()) {
      case LiteralValue::Kind::Bool: out.push_back(v->boolValue() ? "true" : "false"); break;
      case LiteralValue::Kind::Number:  // the literal as written: 1.50 stays 1.50
      case LiteralValue::Kind::String: out.push_back(v->text()); break;
      default:
        return invalid(kInvalidNode,
                       std::string("筛选值只支持 string、number 或 boolean，收到 ") + typeName(v->kind()));
    }
  }
  return out;
}

// Brings both spellings to one list. Presence is what counts, so "value": null next to "values":
// [1] is refused. With neither member the list is empty, which is right for IS_NULL and is left to
// validateStructuredValueCount to judge.
support::Result<std::vector<std::string>> decodeStructuredValues(const LiteralValue* value,
                                                                 const LiteralValue* values) {
  if (value && values) return invalid(kInvalidNode, "value 和 values 不能同时提供");
  std::vector<const LiteralValue*> items;
  if (values) {
    // A null "values" counts as an empty list. A null "value" is different: it becomes an item
    // below and stringifyStructuredValues refuses it.
    if (values->kind() == LiteralValue::Kind::Array) {
      for (const auto& item : values->items()) items.push_back(&item);
    } else if (!values->isNull()) {
      return invalid(kInvalidJSON, std::string("values 必须是数组: json: cannot unmarshal ") +
                                       kindName(values->kind()) + " into a list");
    }
  } else if (value) {
    items.push_back(value);
  }
  return stringifyStructuredValues(items);
}

// Expects an operator already normalized and checked against the word list, since the last branch
// takes every remaining word as needing one value. So BT passes with 2, IN with 1 or more, IS_NULL
// and NOT_NULL with 0, and EQ or CONTAINS with 1.
support::Error validateStructuredValueCount(const std::string& op, size_t count) {
  if (op == "BT") {
    if (count != 2) return invalid(kInvalidValueCount, "BT 需要恰好 2 个值，收到 " + std::to_string(count) + " 个");
  } else if (op == "IN") {
    if (count < 1) return invalid(kInvalidValueCount, "IN 至少需要 1 个值");
  } else if (isNoValueOperator(op)) {
    if (count != 0) return invalid(kInvalidValueCount, op + " 不接受值");
  } else if (count != 1) {
    return invalid(kInvalidValueCount, op + " 需要恰好 1 个值，收到 " + std::to_string(count) + " 个");
  }
  return {};
}

// Declared ahead because groups and nodes parse each other: parseStructuredGroup calls this for
// each condition, and it leads back to the group parser for a nested group.
support::Result<StructuredNode> parseNodeValue(const LiteralValue& doc, const FieldMap& fields);

// A group given only by its conditions list has an empty combineType and so becomes AND.
// Conditions keep their input order, and the first one that fails fails the whole group.
support::Result<StructuredNode> parseStructuredGroup(const inputNode& in, const FieldMap& fields) {
  auto combine = validateStructuredCombine(in.combineType);
  if (!combine) return combine.error();
  if (in.conditions.empty()) {
    return invalid(kInvalidNode, *combine + " 条件组的 conditions 必须是非空数组");
  }
  StructuredNode node;
  node.CombineType = *combine;
  for (const LiteralValue* child : in.conditions) {
    auto parsed = parseNodeValue(*child, fields);
    if (!parsed) return parsed.error();
    node.Conditions.push_back(std::move(*parsed));
  }
  return node;
}

// The checks run in a fixed order so that a leaf with several faults
// reports the first of them.
support::Result<StructuredNode> parseStructuredLeaf(const inputNode& in, const FieldMap& fields) {
  // The trimmed name is used both for the lookup and in the finished node, so " age " finds the
  // field "age".
  std::string field(support::TrimSpace(in.field));
  std::string op = normalizeOperator(in.op);
  if (field.empty() || op.empty()) return invalid(kInvalidNode, "叶子条件必须同时提供 field 和 operator");
  if (!isOperatorWord(op)) {
    return invalid(kInvalidOperator, "操作符 " + support::Quote(in.op) + " 不受支持，可选: " + operatorWordListText());
  }
  // An empty field map turns the name check off and every leaf gets type STRING. With a filled map
  // the name must be in it, and STRING remains only where the entry has no type of its own.
  std::string fieldType = "STRING";
  if (!fields.empty()) {
    auto it = fields.find(field);
    if (it == fields.end()) return invalid(kUnknownField, "指标不存在字段 " + support::Quote(field));
    if (!it->second.FdType.empty()) fieldType = it->second.FdType;
  }
  auto values = decodeStructuredValues(in.value, in.values);
  if (!values) return values.error();
  if (auto err = validateStructuredValueCount(op, values->size())) return err;
  std::string granularity = support::ToUpper(support::TrimSpace(in.granularity));
  // The suffix lookup serves as a membership test; the node stores the word, not the suffix. "
  // month " is accepted as MONTH, while TOMONTH is refused because the suffix table has no such
  // key.
  if (!granularity.empty() && granularitySuffix(granularity).empty()) {
    return invalid(kInvalidNode, "granularity " + support::Quote(in.granularity) +
                                     " 不受支持，可选: YEAR, QUARTER, MONTH, WEEK, DAY");
  }
  StructuredNode node;
  node.Field = std::move(field);
  node.FieldType = std::move(fieldType);
  node.Operator = std::move(op);
  node.Values = std::move(*values);
  node.Granularity = std::move(granularity);
  return node;
}

// Decides the node's kind before either parser runs. A field or an operator alone is enough for a
// leaf, so that parseStructuredLeaf can report the missing half. "value", "values" and
// "granularity" play no part in the choice, and a group ignores them.
support::Result<StructuredNode> parseDecodedNode(const inputNode& in, const FieldMap& fields) {
  if (in.hasChildren) return invalid(kInvalidNode, "条件组不支持字段 children；请改为 conditions 数组");
  bool isGroup = !support::TrimSpace(in.combineType).empty() || in.conditionsIsList;
  bool isLeaf = !support::TrimSpace(in.field).empty() || !support::TrimSpace(in.op).empty();
  // Equality catches both bad cases at once: a node with group and leaf members, and a node with
  // neither.
  if (isGroup == isLeaf) return invalid(kInvalidNode, "节点必须且只能是条件组或叶子条件");
  return isGroup ? parseStructuredGroup(in, fields) : parseStructuredLeaf(in, fields);
}

// The path for nested nodes. The top-level text goes through parseStructuredNode instead, which
// has to look for trailing input between the same two steps.
support::Result<StructuredNode> parseNodeValue(const LiteralValue& doc, const FieldMap& fields) {
  inputNode in;
  if (auto err = decodeInputNode(doc, in)) return err;
  return parseDecodedNode(in, fields);
}

// Reads exactly one JSON value (numbers kept as written) and parses it as a
// node; anything but white space after it is refused.
support::Result<StructuredNode> parseStructuredNode(std::string_view text, const FieldMap& fields) {
  support::JsonValueStream stream(text);
  auto doc = stream.NextLiteral();
  if (!doc) return invalid(kInvalidJSON, "结构化筛选不是有效 JSON: " + doc.error().Message());
  // This node points into *doc, so doc has to stay alive until parseDecodedNode has copied what it
  // needs.
  inputNode in;
  if (auto err = decodeInputNode(*doc, in)) return err;
  // Checked after the members are decoded but before the node is validated: for "{} {}" the
  // trailing value is reported, not the empty node.
  if (!stream.AtEnd()) return invalid(kInvalidJSON, "结构化筛选只能包含一个 JSON 值");
  return parseDecodedNode(in, fields);
}

support::Error tooManyGroups(size_t count) {
  return invalid(kTooManyQueryGroups, "条件树展开为 " + std::to_string(count) + " 个查询组，超过上限 " +
                                          std::to_string(kMaxStructuredQueryGroups));
}

// Each result is a list of alternatives, and each alternative is a list of conditions that must
// hold together. For a AND (b OR c) the leaf gives {a}, the OR gives {b},{c}, and the product is
// {a,b},{a,c}. Every recursive result is already within the limit when it returns.
support::Result<Groups> compileStructuredDNF(const StructuredNode& node) {
  const size_t limit = kMaxStructuredQueryGroups;
  if (node.IsLeaf()) {
    // One alternative with one condition, the base of both branches below. The field type stays in
    // the tree and is not carried into the condition.
    return Groups{{FilterCondition{node.Field, node.Operator, node.Values, node.Granularity}}};
  }
  if (node.CombineType == "OR") {
    Groups out;
    for (const auto& child : node.Conditions) {
      auto sub = compileStructuredDNF(child);
      if (!sub) return sub.error();
      for (auto& g : *sub) out.push_back(std::move(g));
      // Checked after each child, so the list never grows past the limit by more than one child's
      // groups. The count in the message covers the children gathered so far, not those still to
      // come.
      if (out.size() > limit) return tooManyGroups(out.size());
    }
    return out;
  }
  // AND: the product of the children's groups, stopped at the first group
  // over the limit instead of building the whole product.
  Groups current(1);
  for (const auto& child : node.Conditions) {
    auto sub = compileStructuredDNF(child);
    if (!sub) return sub.error();
    Groups next;
    for (const auto& g : current) {
      for (const auto& h : *sub) {
        // Tested before the append, so exactly the limit is allowed. The message then says limit +
        // 1, however large the full product would have been.
        if (next.size() == limit) return tooManyGroups(limit + 1);
        // A copy, because g is joined with each h in turn. Appending h after it keeps the
        // conditions in tree order.
        std::vector<FilterCondition> merged = g;
        merged.insert(merged.end(), h.begin(), h.end());
        next.push_back(std::move(merged));
      }
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace

support::OrderedJson ValidationError::ToJson() const {
  support::OrderedJson out = support::OrderedJson::object();
  out["code"] = Code;
  out["message"] = Msg;
  return out;
}

support::Error NewValidationError(std::string code, std::string message) {
  return support::MakeError<ValidationError>(std::move(code), std::move(message));
}

// Empty members are left out, so a group shows its combine type and conditions and a leaf its own
// members. Values are written as the list "values" even when the input used "value".
support::OrderedJson StructuredNode::ToJson() const {
  support::OrderedJson out = support::OrderedJson::object();
  if (!CombineType.empty()) out["combineType"] = CombineType;
  if (!Conditions.empty()) {
    support::OrderedJson list = support::OrderedJson::array();
    for (const auto& c : Conditions) list.push_back(c.ToJson());
    out["conditions"] = std::move(list);
  }
  if (!Field.empty()) out["field"] = Field;
  if (!FieldType.empty()) out["fieldType"] = FieldType;
  if (!Operator.empty()) out["operator"] = Operator;
  if (!Values.empty()) out["values"] = Values;
  if (!Granularity.empty()) out["granularity"] = Granularity;
  return out;
}

support::Result<StructuredPlan> ParseStructuredFilters(const std::vector<std::string>& texts,
                                                       std::string_view combineType, const FieldMap& fields) {
  StructuredPlan plan;
  // With no texts the plan is an empty AND root without groups, and combineType is not checked.
  if (texts.empty()) {
    plan.Root.CombineType = "AND";
    return plan;
  }
  // Checked even for a single text, where the result is not used, so a bad combineType fails
  // whatever the number of texts.
  auto combine = validateStructuredCombine(combineType);
  if (!combine) return combine.error();

  std::vector<StructuredNode> nodes;
  nodes.reserve(texts.size());
  for (const auto& text : texts) {
    auto node = parseStructuredNode(text, fields);
    if (!node) return node.error();
    nodes.push_back(std::move(*node));
  }
  // A single text becomes the root itself and keeps its own combine type; several are wrapped in a
  // new group.
  if (nodes.size() == 1) {
    plan.Root = std::move(nodes.front());
  } else {
    plan.Root.CombineType = *combine;
    plan.Root.Conditions = std::move(nodes);
  }
  // Compiled from the joined root, so the group limit covers all texts together. Texts of 3 and 4
  // groups give 12 under AND and 7 under OR.
  auto groups = compileStructuredDNF(plan.Root);
  if (!groups) return groups.error();
  plan.Groups = std::move(*groups);
  return plan;
}

}  // namespace tessvar::filter
