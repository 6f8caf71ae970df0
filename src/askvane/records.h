// The answer records of the chat service's public API, decoded from the
// "data" member of its envelopes. Members not listed are ignored; absent
// ones (and JSON null) leave the zero value; a member of the wrong kind is
// a decoding error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::askvane {

// One theme: a subject area the service answers questions about.
struct Theme {
  std::string ID;    // "theme_id"
  std::string Name;  // "theme_name"
};

struct QueryColumn {
  std::string Name;  // "name"
};

struct QueryResult {
  std::vector<QueryColumn> Columns;                 // "columns"
  std::vector<std::vector<support::Json>> Preview;  // "preview": rows of JSON values
  bool Truncated = false;                           // "truncated"
  int64_t RowLimit = 0;                             // "row_limit"
};

struct QueryAnswer {
  std::string Explain;  // "explain"
};

struct AnswerContext {
  std::string Msg;     // "msg"
  std::string Detail;  // "detail"
};

// The answer of a synchronous question.
struct QueryMessage {
  QueryAnswer Answer;                    // "answer"
  askvane::QueryResult QueryResult;      // "query_result"
  std::string AnswerStatus;              // "answer_status"
  std::string FinalStatus;               // "final_status"
  askvane::AnswerContext AnswerContext;  // "answer_context"
};

// The answer of an insight start.
struct InsightStart {
  std::string MessageID;  // "message_id"
};

// One poll of an insight. Its "detail" is the poll's own; "answer" is the
// Markdown the service wrote.
struct InsightPoll {
  std::string Status;  // "status"
  std::string Detail;  // "detail"
  std::string Answer;  // "answer"
};

// Decoders of the records from a decoded "data" value (null gives the zero
// record).
support::Result<std::vector<Theme>> decodeThemes(const support::Json& themes);
support::Result<QueryMessage> decodeQueryMessage(const support::Json& data);
support::Result<InsightStart> decodeInsightStart(const support::Json& data);
support::Result<InsightPoll> decodeInsightPoll(const support::Json& data);

// Strict member readers shared by the record decoders: an absent or null
// member leaves `out` unchanged; a value of another kind fails with a
// message naming `path`.
namespace decode {
support::Error String(const support::Json& obj, const char* key, std::string& out, const std::string& path);
support::Error Bool(const support::Json& obj, const char* key, bool& out, const std::string& path);
// Whole JSON numbers that fit 64 bits only (no fraction, no exponent form).
support::Error Int(const support::Json& obj, const char* key, std::optional<int64_t>& out, const std::string& path);
support::Error Number(const support::Json& obj, const char* key, double& out, const std::string& path);
// The member when it is an object; nullptr when absent or null; an error
// for another kind.
support::Result<const support::Json*> Object(const support::Json& obj, const char* key, const std::string& path);
// The member when it is a list; nullptr when absent or null.
support::Result<const support::Json*> List(const support::Json& obj, const char* key, const std::string& path);
// Rows of JSON values ("preview").
support::Error Rows(const support::Json& obj, const char* key, std::vector<std::vector<support::Json>>& out,
                    const std::string& path);
// Whether a value may stand where an object is expected.
support::Error RequireObject(const support::Json& v, const std::string& path);
}  // namespace decode

}  // namespace tessvar::askvane
