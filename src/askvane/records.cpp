/*
 * Decodes the service's JSON answers in two layers: small readers in `decode` check and copy one
 * member each, and the record decoders call them in turn, returning at the first error. A path is
 * built up on the way down, so that an error names the exact spot, such as
 * query_result.columns[2].name. Each record decoder fills a local record and returns it only at
 * the end, so a failure midway never hands out a half-filled one. Nothing is kept between calls.
 */
#include "askvane/records.h"

#include <limits>

#include <fmt/format.h>

namespace tessvar::askvane {

using support::Error;
using support::Json;
using support::Result;

namespace decode {

namespace {

// An empty path stands for the top level: "" and "status" give status, "answer" and "explain" give
// answer.explain.
std::string memberPath(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

Error kindError(const std::string& path, const char* want) {
  return support::NewError(fmt::format("Askvane response data is invalid: {} must be {}", path, want));
}

// Folds absent and null into nullptr, which is why the readers below treat the two alike. The
// pointer leads into `obj` and is valid only while that value lives unchanged.
const Json* presentMember(const Json& obj, const char* key) {
  const Json* v = support::JsonMember(obj, key);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

}  // namespace

// Null passes as well, so a caller must still test for null or an object before it reads members.
Error RequireObject(const Json& v, const std::string& path) {
  if (v.is_null() || v.is_object()) return {};
  return kindError(path.empty() ? "the value" : path, "an object");
}

// Nothing is converted: a theme_id sent as the number 12 is an error, not "12".
Error String(const Json& obj, const char* key, std::string& out, const std::string& path) {
  const Json* v = presentMember(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return kindError(memberPath(path, key), "a string");
  out = v->get<std::string>();
  return {};
}

Error Bool(const Json& obj, const char* key, bool& out, const std::string& path) {
  const Json* v = presentMember(obj, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return kindError(memberPath(path, key), "true or false");
  out = v->get<bool>();
  return {};
}

Error Int(const Json& obj, const char* key, std::optional<int64_t>& out, const std::string& path) {
  const Json* v = presentMember(obj, key);
  if (v == nullptr) return {};
  // Has to come before the is_number_integer test, which also holds for unsigned values.
  // 9223372036854775808, one above the signed maximum, is refused here; in the branch below it
  // would be converted to a signed type that cannot hold it.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return kindError(memberPath(path, key), "a whole number within 64 bits");
    }
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  if (v->is_number_integer()) {
    out = v->get<int64_t>();
    return {};
  }
  return kindError(memberPath(path, key), "a whole number within 64 bits");
}

Error Number(const Json& obj, const char* key, double& out, const std::string& path) {
  const Json* v = presentMember(obj, key);
  if (v == nullptr) return {};
  std::optional<double> n = support::JsonNumber(*v);
  if (!n) return kindError(memberPath(path, key), "a number");
  out = *n;
  return {};
}

// Has three outcomes, so callers test ok() first and then for nullptr, which is a success. The
// pointer leads into `obj` and owns nothing.
Result<const Json*> Object(const Json& obj, const char* key, const std::string& path) {
  const Json* v = presentMember(obj, key);
  if (v == nullptr) return static_cast<const Json*>(nullptr);
  if (!v->is_object()) return kindError(memberPath(path, key), "an object");
  return v;
}

Result<const Json*> List(const Json& obj, const char* key, const std::string& path) {
  const Json* v = presentMember(obj, key);
  if (v == nullptr) return static_cast<const Json*>(nullptr);
  if (!v->is_array()) return kindError(memberPath(path, key), "a list");
  return v;
}

// Replaces `out` when the list is present: [[1,"a"],null] gives a row of two cells and an empty
// row. An error at a later row leaves the earlier ones in `out`, so the caller has to discard it
// on failure.
Error Rows(const Json& obj, const char* key, std::vector<std::vector<Json>>& out, const std::string& path) {
  auto list = List(obj, key, path);
  if (!list.ok()) return list.error();
  if (*list == nullptr) return {};
  // Comes after the nullptr return, since an absent list must leave `out` unchanged.
  out.clear();
  out.reserve((*list)->size());
  size_t i = 0;
  for (const Json& row : **list) {
    if (row.is_null()) {
      // A null row is kept as an empty one, so that the rows after it keep their positions.
      out.emplace_back();
    } else if (row.is_array()) {
      out.emplace_back(row.begin(), row.end());
    } else {
      return kindError(fmt::format("{}[{}]", memberPath(path, key), i), "a list");
    }
    ++i;
  }
  return {};
}

}  // namespace decode

Result<std::vector<Theme>> decodeThemes(const Json& themes) {
  std::vector<Theme> out;
  if (themes.is_null()) return out;
  if (!themes.is_array()) return support::NewError("Askvane response data is invalid: themes must be a list");
  out.reserve(themes.size());
  size_t i = 0;
  for (const Json& item : themes) {
    std::string path = fmt::format("themes[{}]", i++);
    if (Error err = decode::RequireObject(item, path)) return err;
    Theme t;
    if (item.is_object()) {
      if (Error err = decode::String(item, "theme_id", t.ID, path)) return err;
      if (Error err = decode::String(item, "theme_name", t.Name, path)) return err;
    }
    // A null item still adds a theme, with empty ID and name, so the result is as long as the
    // list.
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// Appends to out.Columns without clearing it, so `out` must be fresh, as it is in
// decodeQueryMessage. A null column becomes one with an empty name, which keeps the later columns
// in place.
Error decodeQueryResultInto(const Json& obj, QueryResult& out, const std::string& path) {
  auto columns = decode::List(obj, "columns", path);
  if (!columns.ok()) return columns.error();
  if (*columns != nullptr) {
    size_t i = 0;
    for (const Json& c : **columns) {
      std::string cpath = fmt::format("{}.columns[{}]", path, i++);
      if (Error err = decode::RequireObject(c, cpath)) return err;
      QueryColumn col;
      if (c.is_object()) {
        if (Error err = decode::String(c, "name", col.Name, cpath)) return err;
      }
      out.Columns.push_back(std::move(col));
    }
  }
  if (Error err = decode::Rows(obj, "preview", out.Preview, path)) return err;
  if (Error err = decode::Bool(obj, "truncated", out.Truncated, path)) return err;
  std::optional<int64_t> limit;
  if (Error err = decode::Int(obj, "row_limit", limit, path)) return err;
  if (limit) out.RowLimit = *limit;
  return {};
}

}  // namespace

// Members of "data" itself are read with an empty path, nested ones with their parent's key. Null
// "data" gives a zero message, which Client::Query then rejects as having no content.
Result<QueryMessage> decodeQueryMessage(const Json& data) {
  QueryMessage m;
  if (Error err = decode::RequireObject(data, "data")) return err;
  if (data.is_null()) return m;
  auto answer = decode::Object(data, "answer", "");
  if (!answer.ok()) return answer.error();
  if (*answer != nullptr) {
    if (Error err = decode::String(**answer, "explain", m.Answer.Explain, "answer")) return err;
  }
  auto result = decode::Object(data, "query_result", "");
  if (!result.ok()) return result.error();
  if (*result != nullptr) {
    if (Error err = decodeQueryResultInto(**result, m.QueryResult, "query_result")) return err;
  }
  if (Error err = decode::String(data, "answer_status", m.AnswerStatus, "")) return err;
  if (Error err = decode::String(data, "final_status", m.FinalStatus, "")) return err;
  auto context = decode::Object(data, "answer_context", "");
  if (!context.ok()) return context.error();
  if (*context != nullptr) {
    if (Error err = decode::String(**context, "msg", m.AnswerContext.Msg, "answer_context")) return err;
    if (Error err = decode::String(**context, "detail", m.AnswerContext.Detail, "answer_context")) return err;
  }
  return m;
}

Result<InsightStart> decodeInsightStart(const Json& data) {
  InsightStart s;
  if (Error err = decode::RequireObject(data, "data")) return err;
  if (data.is_null()) return s;
  if (Error err = decode::String(data, "message_id", s.MessageID, "")) return err;
  return s;
}

// Null "data" or an absent status leaves Status empty, which the loop in Client::Insight takes as
// not finished yet.
Result<InsightPoll> decodeInsightPoll(const Json& data) {
  InsightPoll p;
  if (Error err = decode::RequireObject(data, "data")) return err;
  if (data.is_null()) return p;
  if (Error err = decode::String(data, "status", p.Status, "")) return err;
  if (Error err = decode::String(data, "detail", p.Detail, "")) return err;
  if (Error err = decode::String(data, "answer", p.Answer, "")) return err;
  return p;
}

}  // namespace tessvar::askvane
