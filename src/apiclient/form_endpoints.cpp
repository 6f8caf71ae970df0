/*
 * Turns each form-service operation into one HTTP request: a path is put together from a fixed
 * prefix and escaped ids, a body is serialised where one is needed, and the client's answer text
 * is handed back as it came. A path that takes an id is built first, so a refused id ends the call
 * before the client is reached. The operations do not look into the envelope: a non-zero code
 * inside a successful HTTP answer only becomes an error once the text goes through
 * UnwrapSurveyResponse. The functions share no state apart from the client passed in.
 */
#include "apiclient/form_endpoints.h"

#include <charconv>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "support/encoding.h"
#include "support/textfmt.h"

namespace tessvar::apiclient {

using support::Json;
using support::OrderedJson;
using support::Result;

namespace {

constexpr std::string_view kFormPrefix = "/survey-engine/api/form/";

// "/survey-engine/api/form/" + the escaped form id + `rest`.
Result<std::string> formPath(std::string_view fmID, std::string_view rest = {}) {
  auto id = support::PathSegmentID(fmID);
  if (!id.ok()) return id.error();
  // `rest` is appended unescaped, so whatever varies in it must already be escaped, as rowPath
  // does with the row id.
  return std::string(kFormPrefix) + *id + std::string(rest);
}

// The path of one row: form id, "/data/", the escaped row id, `action`.
Result<std::string> rowPath(std::string_view fmID, std::string_view rowID, std::string_view action) {
  // The row id is checked before the form id, so its error wins when both are refused. Form "f1",
  // row "r2" and "/update" give "/survey-engine/api/form/f1/data/r2/update".
  auto row = support::PathSegmentID(rowID);
  if (!row.ok()) return row.error();
  return formPath(fmID, "/data/" + *row + std::string(action));
}

// A text holding a whole number ("0", "-12") as that number, one beyond
// the int64 range clamped like any other cut; nullopt for any other text.
std::optional<int64_t> wholeNumberText(const std::string& s) {
  size_t digits = !s.empty() && s[0] == '-' ? 1 : 0;
  // An empty text (0 == 0) and a lone "-" (1 == 1) have no digit left.
  if (digits == s.size()) return std::nullopt;
  for (size_t i = digits; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc() && end == s.data() + s.size()) return v;
  // Only a number too big for int64 gets here, because the loop let nothing but digits through.
  // "99999999999999999999" is read as the double 1e20 and then brought into range, so it still
  // counts as a non-zero code.
  return support::TruncToInt64(std::strtod(s.c_str(), nullptr));
}

// The envelope's failure for a code that is not 0, or nothing.
support::Error surveyCodeError(const Json& envelope) {
  const Json* code = support::JsonMember(envelope, "code");
  // A missing or null code counts as success; the empty Error tests as false in the caller.
  if (code == nullptr || code->is_null()) return {};
  const std::string* msgText = support::JsonStringMember(envelope, "msg");
  const std::string msg = msgText ? *msgText : std::string();
  if (code->is_number()) {
    // Compared before the fraction is cut off: 0.5 is a failure, although its message shows
    // code=0.
    if (*support::JsonNumber(*code) == 0) return {};
    return support::NewError(fmt::format("API 错误 (code={}): {}", *support::JsonTruncInt64(*code), msg));
  }
  if (code->is_string()) {
    // "000" and "-0" read as 0 and succeed, "007" is reported as 7. "0.0" is no whole number and
    // falls through to the failure below, shown with its quotes.
    if (auto n = wholeNumberText(code->get_ref<const std::string&>())) {
      if (*n == 0) return {};
      return support::NewError(fmt::format("API 错误 (code={}): {}", *n, msg));
    }
  }
  return support::NewError(fmt::format("API 错误 (code={}): {}", support::WriteJson(*code), msg));
}

// {"data": value}.
std::string dataBody(const Json& value) {
  Json body = Json::object();
  body["data"] = value;
  return support::WriteJson(body);
}

// {"data": value} with the value's own literals.
std::string dataBody(const support::LiteralValue& value) {
  return support::LiteralValue::Object({{"data", value}}).Write();
}

Result<std::string> postAdd(Client& c, std::string_view fmID, const std::string& body) {
  auto path = formPath(fmID, "/data/add");
  if (!path.ok()) return path.error();
  return c.Do("POST", *path, body);
}

Result<std::string> postUpdate(Client& c, std::string_view fmID, std::string_view rowID, const std::string& body) {
  auto path = rowPath(fmID, rowID, "/update");
  if (!path.ok()) return path.error();
  return c.Do("POST", *path, body);
}

}  // namespace

Result<Json> UnwrapSurveyResponse(std::string_view body) {
  auto parsed = support::ParseJson(body);
  if (!parsed.ok()) return support::WrapPrefix(parsed.error(), "解析响应失败");
  if (parsed->is_null()) return Json();
  if (!parsed->is_object()) return support::NewError("解析响应失败: JSON 值不是对象");
  // The code is judged before "data" is read, so data that comes along with a failure code is
  // dropped.
  if (support::Error err = surveyCodeError(*parsed)) return err;
  const Json* data = support::JsonMember(*parsed, "data");
  // Copied out, because `data` points into `parsed`, which ends with this call.
  return data ? *data : Json();
}

Result<std::string> FormList(Client& c) { return c.Do("GET", "/survey-engine/api/form/list", ""); }

Result<std::string> FormFolderTree(Client& c) { return c.Do("GET", "/survey-engine/api/folder/list", ""); }

Result<std::string> FormGet(Client& c, std::string_view fmID) {
  auto path = formPath(fmID);
  if (!path.ok()) return path.error();
  return c.Do("GET", *path, "");
}

Result<std::string> FormSchema(Client& c, std::string_view fmID) {
  auto path = formPath(fmID, "/all-columns");
  if (!path.ok()) return path.error();
  return c.Do("GET", *path, "");
}

Result<std::string> FormQueryData(Client& c, std::string_view fmID, int64_t limit, int64_t offset,
                                  const std::optional<OrderedJson>& filter) {
  auto path = formPath(fmID, "/data");
  if (!path.ok()) return path.error();
  // Members in name order; the filter keeps its own member order.
  OrderedJson body = OrderedJson::object();
  // Without a filter the member is left out instead of being sent as null: limit 20 and offset 40
  // give {"limit":20,"offset":40}. Neither number is range-checked here.
  if (filter) body["filter"] = *filter;
  body["limit"] = limit;
  body["offset"] = offset;
  return c.DoReplaySafe("POST", *path, support::WriteJson(body));
}

Result<std::string> FormAddData(Client& c, std::string_view fmID, const Json& data) {
  return postAdd(c, fmID, dataBody(data));
}

Result<std::string> FormUpdateData(Client& c, std::string_view fmID, std::string_view rowID, const Json& data) {
  return postUpdate(c, fmID, rowID, dataBody(data));
}

// Adds nothing to FormUpdateData: the list is still wrapped as {"data": list}.
Result<std::string> FormUpdateDataRaw(Client& c, std::string_view fmID, std::string_view rowID, const Json& list) {
  return FormUpdateData(c, fmID, rowID, list);
}

Result<std::string> FormAddData(Client& c, std::string_view fmID, const support::LiteralValue& data) {
  return postAdd(c, fmID, dataBody(data));
}

Result<std::string> FormUpdateData(Client& c, std::string_view fmID, std::string_view rowID,
                                   const support::LiteralValue& data) {
  return postUpdate(c, fmID, rowID, dataBody(data));
}

Result<std::string> FormUpdateDataRaw(Client& c, std::string_view fmID, std::string_view rowID,
                                      const support::LiteralValue& list) {
  return FormUpdateData(c, fmID, rowID, list);
}

Result<std::string> FormDeleteData(Client& c, std::string_view fmID, std::string_view rowID) {
  auto path = rowPath(fmID, rowID, "/remove");
  if (!path.ok()) return path.error();
  return c.DoReplayUnsafe("GET", *path, "");
}

// No row is named and nothing here asks for confirmation, so the form id alone limits what the
// request covers.
Result<std::string> FormDeleteAll(Client& c, std::string_view fmID) {
  auto path = formPath(fmID, "/data/remove-all");
  if (!path.ok()) return path.error();
  return c.Do("POST", *path, R"({"filter":null})");
}

Result<std::string> FormDeleteDataBatch(Client& c, std::string_view fmID, const std::vector<std::string>& rowIDs) {
  auto path = formPath(fmID, "/data/remove");
  if (!path.ok()) return path.error();
  // Starts as an array so that an empty `rowIDs` is sent as [], where a default Json would be
  // written as null. The ids travel in the body as JSON strings, so they are not path-escaped, and
  // duplicates go out as given.
  Json ids = Json::array();
  for (const std::string& id : rowIDs) ids.push_back(id);
  return c.Do("POST", *path, support::WriteJson(ids));
}

}  // namespace tessvar::apiclient
