// The command layer's own calls through the run's client, and the printing
// of an answer, against the fake server.
#include "commands/common/apifetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "apiclient/api_error.h"
#include "cmdcore/status_error.h"
#include "commands/command_layer_fixture.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar::commands {
namespace {

using ::testing::HasSubstr;

// Calls the fetch and print helpers in-process through a context made over the fixture's globals_,
// and checks both what the caller gets back and what reached server_. A test that expects an
// answer first stores a profile with a token, then registers any route of its own, then calls. The
// server plays both sides: it gives the reply and records the request that the later checks read.
// The unwrap helpers take text alone, and the printing cases bring their own flags, so neither
// uses the stored profile.
class APIFetchTest : public commandtest::CommandLayerTest {};

TEST_F(APIFetchTest, FetchFunctionsSendThroughTheRunsClient) {
  Store("prod", "password", "tok-1");
  Context ctx = NewContext(globals_.get());
  auto body = fetchAPIDataWithHeaders(ctx, "GET", "/api/user/profile", "", {{"X-A", "1"}});
  ASSERT_TRUE(body.ok()) << body.error().Message();
  EXPECT_THAT(*body, ::testing::HasSubstr("alice"));
  server_.Route("GET", "/api/denied", fakebi::ErrorBody(403, 1030, "x"));
  // The refusal has to stay the client's own error: IsStatusCode still finds the 403 in it, while
  // the cast to StatusError gives null.
  auto denied = fetchAPIDataWithHeaders(ctx, "GET", "/api/denied", "", {});
  EXPECT_EQ(support::As<cmdcore::StatusError>(denied.error()), nullptr) << "no StatusError on this road";
  EXPECT_TRUE(apiclient::IsStatusCode(denied.error(), 403));

  // The literal is a JSON string whose text is itself JSON, and unwrapping removes that one layer
  // of quotes and escapes. unwrapEvalResult also parses: null becomes an empty object, and text
  // that is not JSON comes back as an error.
  EXPECT_EQ(unwrapEvalString(R"("{\"a\":1}")"), R"({"a":1})");
  EXPECT_EQ(*unwrapEvalResult("null"), support::Json::object());
  EXPECT_EQ(unwrapEvalResult("abc").error().Message(), "无法解析 JSON 响应");
}

// An upload carries its files, fields and headers with the profile's
// session; a download lands in the named file and reports its size.
TEST_F(APIFetchTest, UploadsAndDownloadsTravelWithTheProfilesSession) {
  Store("prod", "password", "tok-1");
  Context ctx = NewContext(globals_.get());
  testutil::TempDir files;
  const std::string upload = files.WriteFile("rows.csv", "a,b\n1,2\n");
  server_.Route("POST", "/api/upload", fakebi::JSON(R"({"uploaded":true})"));
  auto sent = fetchAPIMultipartWithHeaders(ctx, "POST", "/api/upload", {{"file", upload}}, {{"kind", "csv"}},
                                           {{"X-Upload", "u1"}});
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_EQ(*sent, R"({"uploaded":true})");
  auto uploads = server_.RequestsTo("POST", "/api/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Header("X-Upload"), "u1");
  EXPECT_THAT(uploads[0].Header("Cookie"), HasSubstr("uIdToken=tok-1"));
  std::map<std::string, fakebi::FormPart> parts;
  // Keyed by name, so the checks do not depend on the order of files and fields in the body. The
  // size check below comes before the lookups because operator[] would add an empty part for a
  // missing name.
  for (const fakebi::FormPart& p : uploads[0].parts) parts[p.name] = p;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts["file"].filename, "rows.csv");
  EXPECT_EQ(parts["file"].content, "a,b\n1,2\n");
  EXPECT_EQ(parts["kind"].content, "csv");

  const std::string payload = std::string("PK\x03\x04", 4) + std::string(5000, 'z');
  // The handler captures its own copy of the payload: 4 leading bytes and 5000 letters, so the
  // download must report 5004.
  server_.Route("GET", "/api/export/e1", [payload](const fakebi::Request&) {
    fakebi::Response res;
    res.body = payload;
    res.contentType = "application/octet-stream";
    return res;
  });
  const std::string target = files.Join("export.bin");
  auto size = fetchAPIDownload(ctx, "GET", "/api/export/e1", "", target, {{"X-Download", "d1"}});
  ASSERT_TRUE(size.ok()) << size.error().Message();
  EXPECT_EQ(*size, static_cast<int64_t>(payload.size()));
  EXPECT_EQ(testutil::ReadFile(target), payload);
  auto downloads = server_.RequestsTo("GET", "/api/export/e1");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].Header("X-Download"), "d1");
  EXPECT_THAT(downloads[0].Header("Cookie"), HasSubstr("uIdToken=tok-1"));
}

// Without a usable profile no call leaves the machine and no file is made:
// each returns the configuration's own error.
TEST_F(APIFetchTest, EveryCallFailsBeforeSendingWithoutTheProfile) {
  Store("prod", "password", "tok-1");
  // The store does hold a profile, prod, so the failure comes from the name asked for and not from
  // an empty configuration.
  globals_->profile = "nope";
  Context ctx = NewContext(globals_.get());
  testutil::TempDir files;
  // The upload's source exists, so a missing file cannot be what fails that case.
  const std::string upload = files.WriteFile("rows.csv", "a\n");
  const std::string target = files.Join("never.bin");
  struct Case {
    const char* name;
    // Each lambda keeps only the error of its call, which lets one loop check calls that return
    // different results.
    std::function<support::Error()> call;
  } cases[] = {
      {"data", [&] { return fetchAPIDataWithHeaders(ctx, "GET", "/api/user/profile", "", {}).error(); }},
      {"upload",
       [&] {
         return fetchAPIMultipartWithHeaders(ctx, "POST", "/api/upload", {{"f", upload}}, {}, {}).error();
       }},
      {"download", [&] { return fetchAPIDownload(ctx, "GET", "/api/export/e1", "", target, {}).error(); }},
  };
  for (const Case& c : cases) {
    support::Error err = c.call();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), "未找到配置 'nope'，请先执行 auth login") << c.name;
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(APIFetchTest, PrintAPIJSONFollowsTheRawFlag) {
  struct Case {
    bool raw;
    std::string body, want;
  };
  // Without raw, an object is indented with its keys sorted and its angle brackets escaped, while
  // the array keeps its text, inner space included. A body that is a quoted JSON string is
  // unwrapped in both modes. With raw, b stays ahead of a. Every case ends in one newline.
  std::vector<Case> cases = {
      {false, R"({"b":1,"a":"<x>"})", "{\n  \"a\": \"\\u003cx\\u003e\",\n  \"b\": 1\n}\n"},
      {false, "[1, 2]", "[1, 2]\n"},
      {false, R"("{\"k\":true}")", "{\n  \"k\": true\n}\n"},
      {true, R"("{\"k\":true}")", "{\"k\":true}\n"},
      {true, R"({"b":1,"a":2})", "{\"b\":1,\"a\":2}\n"},
  };
  for (const Case& c : cases) {
    // The context is given the address of these flags, so they have to live until the print is
    // done.
    GlobalOptions flags;
    flags.raw = c.raw;
    std::ostringstream out;
    printAPIJSON(NewContext(&flags), out, c.body);
    EXPECT_EQ(out.str(), c.want) << c.body;
  }
}

}  // namespace
}  // namespace tessvar::commands
