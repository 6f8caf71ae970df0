// The structured error payload of an API failure, its one line and when it
// is written.
#include "commands/structerr/structerr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "apiclient/api_error.h"
#include "support/error.h"
#include "testutil/testutil.h"

namespace tessvar::commands::structerr {
namespace {

// Follows an API failure from the error chain to the line written for a calling program.
// structuredErrorPayloadFor finds the APIError and checks the switch, structuredErrorLine fits the
// payload into one prefixed line, and emitStructuredError writes that line to a stream. Tests hand
// in a lookup like this one instead of changing the process environment, except where the default
// lookup is itself under test. The lookup answers only for kSwitchVariable, so code that asked for
// another name would find nothing, and it holds its own copy of the value.
EnvLookup Switch(std::optional<std::string> value) {
  return [value](std::string_view name) { return name == kSwitchVariable ? value : std::nullopt; };
}

// Builds a 404 whose body carries its own status, 40401, so the two numbers cannot be confused.
// Method, path and details are set by hand because formatAPIError is given only the status and the
// body. The added prefix makes the tests search the chain, and it must not show up in the
// payload's message.
support::Error APIFailure(const std::string& details = "") {
  apiclient::APIError api =
      apiclient::formatAPIError(404, "404 Not Found", R"({"error":{"message":"gone","status":40401}})");
  api.Method = "GET";
  api.Path = "/api/x";
  api.Details = details;
  return support::WrapPrefix(support::MakeError<apiclient::APIError>(api), "API 调用失败");
}

// The value is compared as it stands: no trimming, no other spelling of true, and an empty value
// counts as off just like an unset one.
TEST(StructuredErrorSwitchTest, OnlyExactlyOneTurnsItOn) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  } cases[] = {{"1", true},   {"true", false}, {" 1", false},        {"1 ", false},
               {"01", false}, {"", false},     {std::nullopt, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(structuredErrorsEnabled(Switch(c.value)), c.on) << c.value.value_or("(unset)");
  }
  // Without a lookup the process environment decides.
  testutil::EnvGuard env;
  env.Set(std::string(kSwitchVariable), "1");
  EXPECT_TRUE(structuredErrorsEnabled());
  env.Set(std::string(kSwitchVariable), "yes");
  EXPECT_FALSE(structuredErrorsEnabled());
  env.Set(std::string(kSwitchVariable), std::nullopt);
  EXPECT_FALSE(structuredErrorsEnabled());
}

TEST(StructuredErrorPayloadTest, MembersInOrderEmptyOnesLeftOutTextsEscaped) {
  structuredErrorPayload bare;
  // `statusCode` and `source` are written even in an empty payload, so a reader can rely on both.
  EXPECT_EQ(bare.JSON(), R"({"statusCode":0,"source":"tessvar"})");

  structuredErrorPayload full;
  full.StatusCode = 502;
  full.Status = "502 Bad Gateway";
  // A negative business status is still a value and is written; the bare payload above leaves the
  // member out.
  full.BusinessStatus = -3;
  full.Message = "a<b & \"c\">";
  full.Method = "POST";
  full.Path = "/api/订单";
  // The key z before a, and the bare angle brackets, would both show it if the details were parsed
  // and written again or escaped like the message.
  full.Details = R"({"z":1,"a":"<raw>"})";
  EXPECT_EQ(full.JSON(), R"({"statusCode":502,"status":"502 Bad Gateway","businessStatus":-3,)"
                         R"("message":"a\u003cb \u0026 \"c\"\u003e","method":"POST","path":"/api/订单",)"
                         R"("details":{"z":1,"a":"<raw>"},"source":"tessvar"})")
      << "details go out byte for byte";
}

TEST(StructuredErrorPayloadTest, DetailsAreEmbeddedOnlyWholeAndUpTo2048Bytes) {
  // The frame takes 8 bytes, 6 before the filler and 2 after it, so n = 2048 gives 2040 filler
  // bytes. n must be at least 8, or the unsigned subtraction wraps.
  auto detailsOfSize = [](size_t n) { return "{\"d\":\"" + std::string(n - 8, 'x') + "\"}"; };
  ASSERT_EQ(detailsOfSize(2048).size(), 2048u);
  struct Case {
    std::string name, details, want;
  } cases[] = {
      {"none", "", ""},
      {"small", R"({"hint":"check"})", R"({"hint":"check"})"},
      {"the limit", detailsOfSize(2048), detailsOfSize(2048)},
      {"one byte over", detailsOfSize(2049), ""},
      {"not a whole JSON value", R"({"hint":)", ""},
  };
  for (const Case& c : cases) {
    auto payload = structuredErrorPayloadFor(APIFailure(c.details), Switch("1"));
    ASSERT_TRUE(payload.has_value()) << c.name;
    // Details that are too long or incomplete are dropped whole, never cut, and the other members
    // below stay as they were.
    EXPECT_EQ(payload->Details, c.want) << c.name;
    EXPECT_EQ(payload->StatusCode, 404) << c.name;
    EXPECT_EQ(payload->Status, "404 Not Found") << c.name;
    EXPECT_EQ(payload->BusinessStatus, 40401) << c.name;
    EXPECT_EQ(payload->Message, "gone") << c.name;
    EXPECT_EQ(payload->Method, "GET") << c.name;
    EXPECT_EQ(payload->Path, "/api/x") << c.name;
  }
}

TEST(StructuredErrorEmitTest, OneLineBeforeTheCallersOwnOnlyForAnAPIFailureWithTheSwitchOn) {
  struct Case {
    std::string name;
    support::Error err;
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {"an API failure", APIFailure(), "1",
       "TESSVAR_API_ERROR_V1:{\"statusCode\":404,\"status\":\"404 Not Found\",\"businessStatus\":40401,"
       "\"message\":\"gone\",\"method\":\"GET\",\"path\":\"/api/x\",\"source\":\"tessvar\"}\n"},
      {"switched off", APIFailure(), "0", ""},
      {"not an API answer", support::NewError("dial tcp: connection refused"), "1", ""},
      {"no error", support::Error(), "1", ""},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    // Text already in the stream shows that the line is appended, and that nothing at all is
    // written when there is no payload.
    err << "before\n";
    emitStructuredError(c.err, err, Switch(c.value));
    EXPECT_EQ(err.str(), "before\n" + c.want) << c.name;
  }
}

// The line's own rules, on payloads too long for it.
TEST(StructuredErrorLineTest, MembersAreDroppedInOrderOnACopy) {
  structuredErrorPayload p;
  p.StatusCode = 0;
  p.Status = "500 Internal Server Error";
  // 3000 bytes of message and 4001 of path leave room for the short members under the limit of
  // 8192.
  p.Message = std::string(3000, 'm');
  p.Method = "GET";
  p.Path = "/" + std::string(4000, 'p');
  p.Details = R"({"a":"<&>"})";
  const structuredErrorPayload before = p;

  auto line = structuredErrorLine(p);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "TESSVAR_API_ERROR_V1:{\"statusCode\":0,\"status\":\"500 Internal Server Error\",\"message\":\"" +
                       p.Message + "\",\"method\":\"GET\",\"path\":\"" + p.Path +
                       "\",\"details\":{\"a\":\"<&>\"},\"source\":\"tessvar\"}")
      << "it fits: everything kept, statusCode 0 written";
  EXPECT_LE(line->size(), 8192u);

  // The message now has 4200 bytes, and with the 4001 of the path that is 8201, already over 8192.
  // Dropping the details first is therefore not enough, and the message has to go too.
  p.Message += std::string(1200, 'm');  // now it fits only without details and message
  line = structuredErrorLine(p);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            "TESSVAR_API_ERROR_V1:{\"statusCode\":0,\"status\":\"500 Internal Server Error\",\"method\":\"GET\","
            "\"path\":\"" +
                p.Path + "\",\"source\":\"tessvar\"}");
  EXPECT_EQ(p.Details, before.Details) << "the caller's payload is not changed";

  // The path alone is now 9001 bytes. The short status is missing from the result as well, so it
  // is given up no later than the path, while the method stays.
  p.Path += std::string(5000, 'p');
  EXPECT_EQ(structuredErrorLine(p),
            "TESSVAR_API_ERROR_V1:{\"statusCode\":0,\"method\":\"GET\",\"source\":\"tessvar\"}");

  // The method is not among the members that may be dropped, so 8200 bytes of it leave no line
  // that fits.
  p.Method = std::string(8200, 'M');
  EXPECT_EQ(structuredErrorLine(p), std::nullopt) << "only an extremely long method leaves no line";
  EXPECT_EQ(structuredErrorLine(std::nullopt), std::nullopt);
}

TEST(StructuredErrorLineTest, PayloadOnlyForAnAPIErrorInTheChainWithTheSwitchOn) {
  auto on = [](std::string_view) { return std::optional<std::string>("1"); };
  auto off = [](std::string_view) { return std::optional<std::string>("yes"); };
  apiclient::APIError api =
      apiclient::formatAPIError(409, "409 Conflict", R"({"error":{"message":"busy","status":7}})");
  // Two prefixes around the error check that the search goes deeper than one level; neither prefix
  // appears in the message below.
  support::Error err =
      support::WrapPrefix(support::WrapPrefix(support::MakeError<apiclient::APIError>(api), "inner"), "outer");
  auto payload = structuredErrorPayloadFor(err, on);
  ASSERT_TRUE(payload.has_value());
  // Method and path were not set on this error, so both are left out.
  EXPECT_EQ(payload->JSON(),
            R"({"statusCode":409,"status":"409 Conflict","businessStatus":7,"message":"busy","source":"tessvar"})");
  EXPECT_EQ(structuredErrorPayloadFor(err, off), std::nullopt);
  EXPECT_EQ(structuredErrorPayloadFor(support::NewError("dial tcp: connection refused"), on), std::nullopt);
}

}  // namespace
}  // namespace tessvar::commands::structerr
