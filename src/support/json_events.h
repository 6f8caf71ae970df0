// A reader of JSON documents step by step, for answers too large to be
// worth decoding whole when only part of them is kept.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::support {

// The steps of one JSON document as ParseJson reads it, in document order,
// for a reader that keeps only part of a large answer. Scalars come decoded
// as ParseJson decodes them; a key comes before its value (the handler may
// take the text); a repeated key comes again. On a failure the handler has
// seen the steps before it, and the error is ParseJson's for the same text.
class JsonEventHandler {
 public:
  virtual ~JsonEventHandler() = default;
  virtual void BeginObject() = 0;
  virtual void Key(std::string& key) = 0;
  virtual void EndObject() = 0;
  virtual void BeginArray() = 0;
  virtual void EndArray() = 0;
  // null, a boolean, a number or a string.
  virtual void Scalar(Json&& value) = 0;
};
Error ParseJsonEvents(std::string_view text, JsonEventHandler& handler);

}  // namespace tessvar::support
