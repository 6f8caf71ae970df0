// Downloads that replace their target only when complete, and multipart
// uploads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "apiclient/fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/textfmt.h"
#include "testutil/rawserver.h"

namespace tessvar::apiclient::testing {
namespace {

using testutil::RawRequest;
using testutil::RawServer;

using ::testing::HasSubstr;

// Exercises file downloads and multipart uploads, checking both the files on disk and the requests
// on the wire. Downloads run against the fake server or a raw listener that breaks off, and the
// target directory is then inspected for content, mode and leftovers. Uploads go to raw listeners,
// whose recorded bodies are split at the boundary and compared part by part. Both kinds are also
// run with a stale token, which must lead to one sign-in and one resend. The last test requires
// paths that could change the server to be refused before anything is sent.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted because readdir promises no order. A directory that cannot be opened gives an empty list,
// the same as an empty directory.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class TransferTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    bi_.AddUIDToken("tok", fakebi::User{"dom", "alice", ""});
    // Only a path: the directory is not created here, so tests that need an existing target make
    // it themselves.
    out_ = dir_.Join("out");
  }
  std::shared_ptr<Client> NewClient(const std::string& base) { return MustNew(Profile("p", base, "password", "tok")); }

  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
  std::string out_;
};

TEST_F(TransferTest, DownloadCreatesDirectoriesAndWritesAtomically) {
  std::string big(300000, 'x');
  server_.Route("GET", "/api/file", fakebi::Text(big));
  std::string target = out_ + "/a/b/report.xlsx";
  auto n = NewClient(server_.BaseURL())->DoDownload("GET", "/api/file", "", target, {});
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, static_cast<int64_t>(big.size()));
  EXPECT_EQ(Slurp(target), big);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, which must be 0644
  // on the finished file.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The target is the sole entry, so no temporary file stays behind after a success either.
  EXPECT_EQ(Names(out_ + "/a/b"), std::vector<std::string>{"report.xlsx"});
}

TEST_F(TransferTest, DownloadAnsweredWithAnErrorWritesNothing) {
  ::mkdir(out_.c_str(), 0755);
  std::string target = out_ + "/report.xlsx";
  { std::ofstream(target) << "old"; }
  // Nothing is routed at this path, so the server answers 404 and the old file must survive.
  auto n = NewClient(server_.BaseURL())->DoDownload("GET", "/api/none", "", target, {});
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(IsStatusCode(n.error(), 404));
  EXPECT_EQ(hints_.str(), "") << "downloads give no hint";
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(Names(out_), std::vector<std::string>{"report.xlsx"});
}

TEST_F(TransferTest, BrokenTransferLeavesNoPartFileAndTheOldTarget) {
  // Promises 100000 bytes, sends 5000 and closes, so the client sees a success status and then a
  // body that ends early.
  RawServer raw([](const RawRequest&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n") +
           std::string(5000, 'y');
  });
  ::mkdir(out_.c_str(), 0755);
  std::string target = out_ + "/data.csv";
  { std::ofstream(target) << "previous content"; }
  auto n = NewClient(raw.BaseURL())->DoDownload("GET", "/api/file", "", target, {});
  ASSERT_FALSE(n.ok());
  EXPECT_THAT(n.error().Message(), ::testing::StartsWith("写入文件失败: "));
  EXPECT_EQ(Slurp(target), "previous content");
  EXPECT_EQ(Names(out_), std::vector<std::string>{"data.csv"}) << "no .part- file is left";
}

TEST_F(TransferTest, DownloadResendsAfterReloginOnce) {
  bi_.AddAccount("acme", "alice", "pw", fakebi::User{"dom", "alice", ""});
  server_.Route("GET", "/api/file", [](const fakebi::Request& r) {
    // Turns away the stale cookie and accepts token-1, the token the fake server hands out at
    // sign-in.
    if (r.Header("Cookie") != "uIdToken=token-1") return fakebi::ErrorBody(401, 401, "未登录");
    return fakebi::Text("payload");
  });
  config::Profile p = Profile("p", server_.BaseURL(), "password", "stale");
  p.Domain = "acme";
  p.LoginID = "alice";
  p.Password = "pw";
  auto n = MustNew(p)->DoDownload("GET", "/api/file", "", out_ + "/f.bin", {});
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(Slurp(out_ + "/f.bin"), "payload");
  // One refused request and one resend; a third would mean the client kept retrying.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/file").size(), 2u);
}

TEST_F(TransferTest, DownloadTimeoutFromTheEnvironment) {
  // Surrounding blanks are ignored, giving 30. Text that is no number falls back to 600 for
  // downloads, and a negative number to 120 for uploads.
  env_.Set("TESSVAR_DOWNLOAD_TIMEOUT", " 30 ");
  EXPECT_EQ(downloadTimeout().count(), 30);
  env_.Set("TESSVAR_DOWNLOAD_TIMEOUT", "abc");
  EXPECT_EQ(downloadTimeout().count(), 600);
  env_.Set("TESSVAR_UPLOAD_TIMEOUT", "-5");
  EXPECT_EQ(uploadTimeout().count(), 120);
}

// The parts of a multipart body in order: the text between the boundary lines.
std::vector<std::string> Parts(const std::string& body, const std::string& contentType) {
  // The 9 is the length of "boundary=", so the rest of the header value is the boundary itself.
  std::string boundary = contentType.substr(contentType.find("boundary=") + 9);
  std::vector<std::string> parts;
  std::string sep = "--" + boundary;
  size_t pos = body.find(sep);
  while (pos != std::string::npos) {
    size_t start = pos + sep.size();
    // Two dashes right after the separator mark the closing boundary, so a body without parts
    // gives an empty list.
    if (body.compare(start, 2, "--") == 0) break;
    size_t next = body.find("\r\n" + sep, start);
    // Skips the line break after the boundary line and stops before the one that precedes the next
    // separator, since that one belongs to the delimiter and not to the part.
    parts.push_back(body.substr(start + 2, next - start - 2));
    // Steps over the line break so that pos again points at the dashes of a separator.
    pos = next == std::string::npos ? next : next + 2;
  }
  return parts;
}

// Header names are compared without regard to case; the first match wins and a missing header
// reads as "".
std::string Header(const RawRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

// The form parser of the fake server keeps no raw body, so uploads are
// observed on a raw listener.
TEST_F(TransferTest, MultipartSendsFilesThenFields) {
  RawServer raw([](const RawRequest&) { return RawServer::OK(R"({"ok":1})"); });
  std::string a = dir_.WriteFile("a.zip", "AAA");
  std::string b = dir_.WriteFile("b.txt", "BBB");
  // The files are given as "file", "extra" but expected on the wire as "extra", "file", in order
  // of field name, with the plain fields after them.
  auto r = NewClient(raw.BaseURL())->DoMultipart("POST", "/api/upload", {{"file", a}, {"extra", b}}, {{"name", "app"}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(*r, R"({"ok":1})");
  RawRequest req = raw.Requests().back();
  std::string ct = Header(req, "Content-Type");
  ASSERT_THAT(ct, ::testing::StartsWith("multipart/form-data; boundary="));
  std::vector<std::string> parts = Parts(req.body, ct);
  ASSERT_EQ(parts.size(), 3u) << req.body;
  EXPECT_EQ(parts[0],
            "Content-Disposition: form-data; name=\"extra\"; filename=\"b.txt\"\r\nContent-Type: "
            "application/octet-stream\r\n\r\nBBB");
  EXPECT_EQ(parts[1],
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\nContent-Type: "
            "application/octet-stream\r\n\r\nAAA");
  EXPECT_EQ(parts[2], "Content-Disposition: form-data; name=\"name\"\r\n\r\napp");
  std::vector<std::string> names;
  for (const auto& [n, v] : req.headers) names.push_back(n);
  std::vector<std::string> want = {"Host",
                                   "Raw-Backend-Response",
                                   "Accept",
                                   "Content-Type",
                                   "Cookie",
                                   "X-Orvelle-Client",
                                   "X-Orvelle-Client-Version",
                                   "X-Orvelle-Command"};
  // These two are left out of the comparison; the remaining names must match in content and in
  // order.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n == "Accept-Encoding" || n == "Content-Length"; }),
              names.end());
  EXPECT_EQ(names, want);
}

TEST_F(TransferTest, MultipartEdgeCases) {
  RawServer raw([](const RawRequest&) { return RawServer::OK(); });
  auto client = NewClient(raw.BaseURL());
  auto missing = client->DoMultipart("POST", "/api/upload", {{"file", "/nonexistent/x.zip"}}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("打开文件 /nonexistent/x.zip 失败: "));
  // The file is opened before anything is sent, so a missing one costs no request.
  EXPECT_EQ(raw.Requests().size(), 0u);

  // With no files and no fields the body still has to be well formed, which leaves just the
  // closing boundary line.
  ASSERT_TRUE(client->DoMultipartWithHeaders("POST", "/api/upload", {}, {}, {{"Content-Type", "text/plain"}}).ok());
  RawRequest req = raw.Requests().back();
  EXPECT_EQ(Header(req, "Content-Type"), "text/plain") << "extra headers come after the multipart type";
  EXPECT_THAT(req.body, ::testing::MatchesRegex("--[0-9a-f]+--\r\n")) << "only the closing boundary";
}

TEST_F(TransferTest, MultipartIsRebuiltAfterPasswordRelogin) {
  // Plays three roles: it issues token-1 at sign-in, refuses other cookies with 401, and accepts
  // the upload once the new token is used. The sign-in check comes first, because that request
  // does not carry the new token yet.
  RawServer raw([](const RawRequest& r) {
    if (r.requestLine.rfind("POST /api/user/sign-in", 0) == 0) {
      return std::string("HTTP/1.1 200 OK\r\nX-Auth-Token: token-1\r\nContent-Length: 2\r\n\r\n{}");
    }
    if (Header(r, "Cookie") != "uIdToken=token-1") {
      return std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}");
    }
    return RawServer::OK();
  });
  config::Profile p = Profile("p", raw.BaseURL(), "password", "stale");
  p.Domain = "acme";
  p.LoginID = "alice";
  p.Password = "pw";
  std::string f = dir_.WriteFile("pkg.zip", "ZIP");
  auto r = MustNew(p)->DoMultipart("POST", "/api/upload", {{"file", f}}, {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto reqs = raw.Requests();
  // The refused upload, the sign-in and the repeated upload, in that order, so index 2 is the
  // resend.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_THAT(reqs[0].body, HasSubstr("ZIP"));
  EXPECT_EQ(Header(reqs[2], "Cookie"), "uIdToken=token-1");
  EXPECT_THAT(reqs[2].body, HasSubstr("ZIP")) << "the body is built again from the file";
}

}  // namespace
}  // namespace tessvar::apiclient::testing

namespace tessvar::apiclient::testing {
namespace {

// Every request the client builds must stay on the profile's server: calls,
// downloads and uploads with a path that would lead elsewhere send nothing.
TEST_F(TransferTest, PathsLeavingTheProfilesServerAreRefusedBeforeSending) {
  // A second live server, so a request that was led astray would arrive there and be counted.
  fakebi::Server other;
  const std::string host = "127.0.0.1:" + std::to_string(other.Port());
  std::string file = dir_.Join("up.csv");
  { std::ofstream(file) << "a"; }
  auto client = NewClient(server_.BaseURL());
  server_.ClearRequests();
  for (const std::string& path : {"//" + host + "/x", "/\\" + host + "/x", "@" + host + "/x", std::string("api/x"),
                                  std::string(""), std::string(" /api/x")}) {
    // One message for all three kinds of call, with the path quoted so that an empty one or a
    // leading blank stays visible.
    const std::string want = "创建请求失败: API 路径必须以单个 \"/\" 开头且不能改变服务器地址: " + support::Quote(path);
    auto body = client->Do("GET", path, "");
    ASSERT_FALSE(body.ok()) << path;
    EXPECT_EQ(body.error().Message(), want);
    EXPECT_TRUE(support::Is(body.error(), ErrUnsafeRequestPath()));
    auto n = client->DoDownload("GET", path, "", out_ + "/x.bin", {});
    ASSERT_FALSE(n.ok()) << path;
    EXPECT_EQ(n.error().Message(), want);
    auto up = client->DoMultipart("POST", path, {{"f", file}}, {});
    ASSERT_FALSE(up.ok()) << path;
    EXPECT_EQ(up.error().Message(), want);
  }
  EXPECT_EQ(other.RequestCount(), 0u);
  EXPECT_EQ(server_.RequestCount(), 0u);
  // The refusal comes before the download creates its directory, so out_ is either missing or
  // empty.
  EXPECT_TRUE(Names(out_).empty());
  // A path that begins with one "/" goes through, query and all.
  EXPECT_FALSE(CheckRequestPath(server_.BaseURL(), "/api/x?next=//elsewhere"));
  // A backslash further along the path is accepted; it is refused above where it directly follows
  // the leading slash.
  EXPECT_FALSE(CheckRequestPath("http://127.0.0.1:1/base", "/api/x\\y"));
}

}  // namespace
}  // namespace tessvar::apiclient::testing
