// Reading the JSON texts of the metric tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tessvar::metrictest {

// The decoded text; a test failure (and null) when it does not parse.
inline support::Json parseJSON(std::string_view text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << v.error().Message() << "\n" << text;
  return v.ok() ? *v : support::Json();
}

// The members of a JSON text in their written order, compact.
inline std::string compactJSON(std::string_view text) {
  auto v = support::ParseJsonLiteral(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v->Write() : std::string();
}

// The six reply shapes that carry a list of acceleration records.
inline std::vector<std::string> accelerationReplyShapes(const std::string& records) {
  return {
      R"({"response": )" + records + "}", R"({"response": {"contents": )" + records + "}}",
      R"({"contents": )" + records + "}", R"({"data": )" + records + "}",
      R"({"items": )" + records + "}",    R"({"response": null, "list": )" + records + "}",
  };
}

}  // namespace tessvar::metrictest
