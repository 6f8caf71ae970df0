// The endpoints of the form service, below "/survey-engine/api/", and the
// envelope its answers come in: {"code": 0 on success, "msg", "data"}.
//
// Form and row ids each travel as one escaped path segment; "", "." and
// ".." are refused before anything is sent. Each operation returns the
// answer's body text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/client.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::apiclient {

// The "data" of a form-service answer (null when absent). Fails with
// "解析响应失败: %w" for a body that is no JSON object, and with
// "API 错误 (code=%d): %s" for a non-zero code. A code may come as a number
// (its fraction cut off for the message), or as a text holding a whole
// number; any other code that is present and not null fails with
// "API 错误 (code=%s): %s" showing it as compact JSON.
support::Result<support::Json> UnwrapSurveyResponse(std::string_view body);

// GET "/survey-engine/api/form/list".
support::Result<std::string> FormList(Client& c);
// GET "/survey-engine/api/folder/list".
support::Result<std::string> FormFolderTree(Client& c);
// GET "/survey-engine/api/form/{fmId}".
support::Result<std::string> FormGet(Client& c, std::string_view fmID);
// GET "/survey-engine/api/form/{fmId}/all-columns".
support::Result<std::string> FormSchema(Client& c, std::string_view fmID);
// POST "/survey-engine/api/form/{fmId}/data" with {"filter" (only when
// given), "limit", "offset"}; a read, so it is sent again after an OIDC
// token refresh.
support::Result<std::string> FormQueryData(Client& c, std::string_view fmID, int64_t limit, int64_t offset,
                                           const std::optional<support::OrderedJson>& filter);
// POST "/survey-engine/api/form/{fmId}/data/add" with {"data": data}.
support::Result<std::string> FormAddData(Client& c, std::string_view fmID, const support::Json& data);
// POST "/survey-engine/api/form/{fmId}/data/{rowId}/update" with
// {"data": data}: the field-value objects of the row.
support::Result<std::string> FormUpdateData(Client& c, std::string_view fmID, std::string_view rowID,
                                            const support::Json& data);
// The same request with a list the caller built as it is (a sub-table
// rewrite).
support::Result<std::string> FormUpdateDataRaw(Client& c, std::string_view fmID, std::string_view rowID,
                                               const support::Json& list);
// The same three writes with a literal-keeping value: numbers go out with
// the digits they were typed or received with.
support::Result<std::string> FormAddData(Client& c, std::string_view fmID, const support::LiteralValue& data);
support::Result<std::string> FormUpdateData(Client& c, std::string_view fmID, std::string_view rowID,
                                            const support::LiteralValue& data);
support::Result<std::string> FormUpdateDataRaw(Client& c, std::string_view fmID, std::string_view rowID,
                                               const support::LiteralValue& list);
// GET "/survey-engine/api/form/{fmId}/data/{rowId}/remove": a write sent by
// GET, so it is never sent again after an OIDC token refresh.
support::Result<std::string> FormDeleteData(Client& c, std::string_view fmID, std::string_view rowID);
// POST "/survey-engine/api/form/{fmId}/data/remove-all" with exactly
// {"filter":null}.
support::Result<std::string> FormDeleteAll(Client& c, std::string_view fmID);
// POST "/survey-engine/api/form/{fmId}/data/remove" with the JSON array of
// the row ids.
support::Result<std::string> FormDeleteDataBatch(Client& c, std::string_view fmID,
                                                 const std::vector<std::string>& rowIDs);

}  // namespace tessvar::apiclient
