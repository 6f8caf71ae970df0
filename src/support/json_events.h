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

// One number literal of the JSON grammar decoded as ParseJson decodes it,
// for a reader that walks a document's text itself; false (and `out` an
// infinity) for one beyond the double range.
bool DecodeJsonNumber(std::string_view literal, Json& out);

// Decodes a document that is one JSON string as its bytes arrive, piece by
// piece, in memory that does not grow with the document: the pieces of text
// it gives, joined, are the text ParseJson decodes from the whole document,
// and each piece ends on a character boundary. Bytes that do not yet finish
// a character or an escape wait for the next piece. A document that is not
// one string fails where ParseJson fails on the whole of it, with its
// error, except that one whose first non-blank byte is not a quote fails at
// that byte. After a failure every call gives the same error.
class JsonStringDecoder {
 public:
  // The next bytes of the document; their decoded text is appended to `out`.
  Error Feed(std::string_view bytes, std::string& out);
  // The document is complete: an error when it was not one whole string.
  Error Finish(std::string& out);

 private:
  enum class State { Before, Inside, After };
  Error decode(std::string_view t, bool final, std::string& out);

  State state_ = State::Before;
  std::string carry_;  // the waiting bytes, at most an escape pair long
  size_t offset_ = 0;  // the document offset of the first byte not yet consumed
  Error err_;
};

}  // namespace tessvar::support
