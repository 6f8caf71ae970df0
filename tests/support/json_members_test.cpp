/*
 * Checks the readers that fetch a member of a JSON object by key and by kind. The tables put keys
 * to one shared document, and the wanted value also states when a reader must report nothing, be
 * it nullptr, nullopt or an empty text. Receivers that are not objects follow, and for them the
 * readers must report nothing too. Some checks compare addresses, because the pointers returned
 * are expected to lead into the document itself.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace tessvar::support {
namespace {

// One reply with a member of every kind; each reader is asked for every
// member, so a member of another kind, a null and an absent key all show.
const Json& doc() {
  // Parsed once and kept for the whole run, so pointers taken in separate calls refer to the same
  // members and can be compared.
  static const Json d = ParseJson(R"({
    "text": "abc", "empty": "", "zero": 0, "int": -3, "big": 18446744073709551615, "float": 1.5,
    "yes": true, "no": false, "obj": {"a": 1}, "emptyObj": {}, "list": [1, "x"], "emptyList": [],
    "nul": null, "numText": "7"
  })")
                            .value();
  return d;
}

// Receivers that are no object have no members at all.
const Json kNotObjects[] = {Json(), Json::array({"text"}), Json("text"), Json(1), Json(true)};

TEST(JsonMembers, AnyKind) {
  struct Case {
    std::string_view key;
    Json want;  // discarded: absent
  };
  const Case cases[] = {
      {"text", "abc"}, {"zero", 0}, {"obj", {{"a", 1}}}, {"nul", nullptr}, {"missing", Json::value_t::discarded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Json* v = JsonMember(doc(), c.key);
    const Json& orNull = JsonMemberOrNull(doc(), c.key);
    // The discarded kind stands for absence because null is a value here: nul gives a pointer to a
    // null, missing gives nullptr, and JsonMemberOrNull makes both read as null.
    if (c.want.is_discarded()) {
      EXPECT_EQ(v, nullptr);
      EXPECT_TRUE(orNull.is_null());
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, c.want);
      // The same address shows that the member itself is returned and not a copy.
      EXPECT_EQ(&orNull, v);
    }
  }
  // Two of these hold the text that is asked for, one as an array element and one as a bare
  // string; neither may pass for a key.
  for (const Json& receiver : kNotObjects) {
    EXPECT_EQ(JsonMember(receiver, "text"), nullptr) << receiver;
    EXPECT_TRUE(JsonMemberOrNull(receiver, "text").is_null()) << receiver;
  }
}

TEST(JsonMembers, Text) {
  struct Case {
    std::string_view key;
    // No value means that the reader must return nullptr, which differs from the empty string
    // stored under the key empty.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"text", "abc"},        {"empty", ""},         {"numText", "7"},
      {"int", std::nullopt},  {"yes", std::nullopt}, {"obj", std::nullopt},
      {"list", std::nullopt}, {"nul", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string* s = JsonStringMember(doc(), c.key);
    if (c.want) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(*s, *c.want);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    // This reader merges what the pointer keeps apart: an empty string, another kind and an absent
    // key all give an empty text.
    EXPECT_EQ(JsonTextMember(doc(), c.key), c.want.value_or(""));
    // For a row without a text the probe is "7", which none of those values may equal; a missing
    // key is stopped by the null check before JsonIsText is reached.
    const Json* v = JsonMember(doc(), c.key);
    // Only a string value equals a text.
    EXPECT_EQ(v != nullptr && JsonIsText(*v, c.want.value_or("7")), c.want.has_value());
  }
  for (const Json& receiver : kNotObjects) {
    EXPECT_EQ(JsonStringMember(receiver, "text"), nullptr) << receiver;
    EXPECT_EQ(JsonTextMember(receiver, "text"), "") << receiver;
  }
}

TEST(JsonMembers, FirstText) {
  EXPECT_EQ(JsonFirstText(doc(), {"text"}), "abc");
  EXPECT_EQ(JsonFirstText(doc(), {"empty", "text"}), "abc");        // an empty text is passed over
  EXPECT_EQ(JsonFirstText(doc(), {"int", "nul", "numText"}), "7");  // so are other kinds and null
  EXPECT_EQ(JsonFirstText(doc(), {"missing", "text", "numText"}), "abc");
  EXPECT_EQ(JsonFirstText(doc(), {"numText", "text"}), "7");  // the keys' order decides
  EXPECT_EQ(JsonFirstText(doc(), {"empty", "obj", "list", "nul", "missing"}), "");
  EXPECT_EQ(JsonFirstText(doc(), {}), "");
  for (const Json& receiver : kNotObjects) EXPECT_EQ(JsonFirstText(receiver, {"text"}), "") << receiver;
}

TEST(JsonMembers, Number) {
  struct Case {
    std::string_view key;
    std::optional<double> want;
  };
  // Numbers of each kind come back as a double, so big is rounded: 18446744073709551615 has no
  // exact double, and both sides become 2^64. A string of digits, as in numText, is not a number.
  const Case cases[] = {
      {"zero", 0.0},
      {"int", -3.0},
      {"big", 18446744073709551615.0},
      {"float", 1.5},
      {"numText", std::nullopt},
      {"yes", std::nullopt},
      {"list", std::nullopt},
      {"nul", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Comparing optionals keeps a real 0 apart from nullopt.
    EXPECT_EQ(JsonNumberMember(doc(), c.key), c.want);
  }
  for (const Json& receiver : kNotObjects) EXPECT_EQ(JsonNumberMember(receiver, "int"), std::nullopt) << receiver;
}

TEST(JsonMembers, Bool) {
  struct Case {
    std::string_view key;
    std::optional<bool> want;
  };
  // Kinds are not converted: 0 is not taken for false, nor a text for true.
  const Case cases[] = {
      {"yes", true},         {"no", false},         {"zero", std::nullopt},    {"text", std::nullopt},
      {"obj", std::nullopt}, {"nul", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(JsonBoolMember(doc(), c.key), c.want);
  }
  for (const Json& receiver : kNotObjects) EXPECT_EQ(JsonBoolMember(receiver, "yes"), std::nullopt) << receiver;
}

// The object and list readers hand out the member itself, so both are
// checked by address.
TEST(JsonMembers, ObjectAndList) {
  struct Case {
    std::string_view key;
    bool object;
    bool list;
  };
  const Case cases[] = {
      {"obj", true, false},   {"emptyObj", true, false}, {"list", false, true}, {"emptyList", false, true},
      {"text", false, false}, {"zero", false, false},    {"nul", false, false}, {"missing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Json* member = JsonMember(doc(), c.key);
    // A member of the wrong kind gives nullptr, just as a missing key does; empty objects and
    // lists still count as present.
    EXPECT_EQ(JsonObjectMember(doc(), c.key), c.object ? member : nullptr);
    EXPECT_EQ(JsonListMember(doc(), c.key), c.list ? member : nullptr);
  }
  // The keys are those of doc() with the kinds swapped, so a reader that went by the key and not
  // by the value would be caught.
  const Json nested = {{"obj", Json::array()}, {"list", Json::object()}};
  EXPECT_EQ(JsonObjectMember(nested, "obj"), nullptr);
  EXPECT_EQ(JsonListMember(nested, "list"), nullptr);
  for (const Json& receiver : kNotObjects) {
    EXPECT_EQ(JsonObjectMember(receiver, "obj"), nullptr) << receiver;
    EXPECT_EQ(JsonListMember(receiver, "list"), nullptr) << receiver;
  }
}

}  // namespace
}  // namespace tessvar::support
