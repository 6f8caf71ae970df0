/*
 * Checks the helpers behind the auth commands by calling them directly, without a server or a
 * child process. PipeInput plays the part of standard input: LineReader reads from its descriptor,
 * and promptWithDefault reads through that LineReader. The text helpers are checked with tables of
 * inputs and expected results. The second half builds the auth command tree from a Deps record and
 * inspects its argument rules, aliases and flags without running a command.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "apiclient/api_error.h"
#include "commands/auth/auth.h"
#include "support/error.h"

namespace tessvar::commands::auth {
namespace {

// A reader over a pipe that already holds `input` and is closed for writing.
class PipeInput {
 public:
  // The whole input is written before anything reads, so it has to fit into the pipe's buffer; a
  // longer text would block here. Closing the write end afterwards is what lets a reader meet the
  // end of input instead of waiting for more.
  explicit PipeInput(const std::string& input) {
    EXPECT_EQ(::pipe(fds_), 0);
    EXPECT_EQ(::write(fds_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds_[1]);
  }
  // Closes the read end, so a LineReader built on fd() must not be read after this object is gone.
  // The tests declare the pipe before the reader, which gives that order.
  ~PipeInput() { ::close(fds_[0]); }
  int fd() const { return fds_[0]; }

 private:
  // Read end first, write end second, as pipe() fills them.
  int fds_[2] = {-1, -1};
};

// Both "\r\n" and "\n" are stripped. A last line without a newline arrives together with the
// end-of-input error, so a caller has to look at the line even when an error is returned. The next
// read clears the line instead of leaving "last" in it.
TEST(LineReader, OneLinePerReadThenEndOfInputWithPartialLine) {
  PipeInput in("first\r\nsecond\nlast");
  LineReader r(in.fd());
  std::string line;
  EXPECT_FALSE(r.ReadLine(&line));
  EXPECT_EQ(line, "first");
  EXPECT_FALSE(r.ReadLine(&line));
  EXPECT_EQ(line, "second");
  support::Error err = r.ReadLine(&line);
  EXPECT_TRUE(support::Is(err, ErrEndOfInput()));
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(support::Is(r.ReadLine(&line), ErrEndOfInput()));
  EXPECT_EQ(line, "");
}

// Without a terminal the secret is read like an ordinary line, and nothing is written to the
// output stream.
TEST(LineReader, SecretFromAPipeIsAPlainLine) {
  PipeInput in("s3cret\n");
  LineReader r(in.fd());
  EXPECT_FALSE(r.IsTerminal());
  std::ostringstream out;
  std::string line;
  EXPECT_FALSE(r.ReadSecret(&line, out));
  EXPECT_EQ(line, "s3cret");
  EXPECT_EQ(out.str(), "");
}

// Answers are trimmed, and a blank one yields the default: "   " with default acme gives acme.
// Input that ends early is no error here: "partial" without a newline counts as the answer, and no
// input at all gives the default. The brackets appear in the prompt only when there is a default
// to show.
TEST(PromptWithDefault, AnswersAndDefaults) {
  struct Case {
    std::string input, def, wantAnswer, wantPrompt;
  } cases[] = {
      {"\n", "", "", "名称: "},
      {"   \n", "acme", "acme", "名称 [acme]: "},
      {"  other \n", "acme", "other", "名称 [acme]: "},
      {"partial", "", "partial", "名称: "},
      {"", "acme", "acme", "名称 [acme]: "},
  };
  for (const Case& c : cases) {
    PipeInput in(c.input);
    LineReader r(in.fd());
    std::ostringstream out;
    EXPECT_EQ(promptWithDefault(r, out, "名称", c.def), c.wantAnswer) << c.input;
    EXPECT_EQ(out.str(), c.wantPrompt);
  }
}

// The mask is four stars for one character as for many, so it does not give away the length. An
// empty password gets a text of its own.
TEST(MaskPassword, ShowsNothingOfTheSecret) {
  EXPECT_EQ(maskPassword(""), "未设置");
  for (const char* pw : {"a", "ab", "abc", "密码123456"}) EXPECT_EQ(maskPassword(pw), "****") << pw;
}

// The order is by byte value and not by insertion or alphabet: 'P' (0x50) sorts before 'd' (0x64),
// so Prod comes ahead of default.
TEST(AvailableProfiles, SortedAndJoined) {
  config::Config cfg;
  EXPECT_EQ(availableProfiles(cfg), "");
  for (const char* n : {"staging", "Prod", "default"}) {
    config::Profile p;
    p.Name = n;
    cfg.SetProfile(p);
  }
  EXPECT_EQ(availableProfiles(cfg), "Prod, default, staging");
}

TEST(PasswordSaveHint, BothForms) {
  std::ostringstream on, off;
  printPasswordSaveHint(true, on);
  printPasswordSaveHint(false, off);
  EXPECT_EQ(on.str(), "🔑 密码将保存到配置文件中（--save-password 已启用，支持 401 自动重新登录）\n");
  EXPECT_EQ(off.str(), "🔒 密码不会保存到配置文件中（如需保存以启用 401 自动重新登录，请加 --save-password）\n");
}

// The attribute's value is unescaped, parsed as JSON and searched for
// runtime.defaultCompanyDomain. A value that is not a string, a runtime that is not an object,
// broken JSON or an attribute cut off before its closing quote all give an empty result rather
// than an error.
TEST(ParseDefaultDomainFromHTML, Cases) {
  struct Case {
    std::string html, want;
  } cases[] = {
      {R"(<div data-initial-state="{&quot;runtime&quot;:{&quot;defaultCompanyDomain&quot;:&quot;acme&quot;}}"></div>)",
       "acme"},
      // Only the first attribute counts.
      {R"(<a data-initial-state="{&quot;x&quot;:1}"><b data-initial-state="{&quot;runtime&quot;:{&quot;defaultCompanyDomain&quot;:&quot;b&quot;}}">)",
       ""},
      {R"(<a data-initial-state="{&quot;runtime&quot;:{&quot;defaultCompanyDomain&quot;:7}}">)", ""},
      {R"(<a data-initial-state="{&quot;runtime&quot;:[]}">)", ""},
      {R"(<a data-initial-state="not json">)", ""},
      {R"(<a data-initial-state="{&quot;runtime&quot;:{&quot;defaultCompanyDomain&quot;:&quot; a&amp;lt;b &quot;)", ""},
      // One pass: "&amp;lt;" becomes "&lt;", not "<"; untrimmed.
      {R"(<a data-initial-state="{&quot;runtime&quot;:{&quot;defaultCompanyDomain&quot;:&quot; a&amp;lt;b&#39;&#x27;&gt; &quot;}}">)",
       " a&lt;b''> "},
      {"<html>no state</html>", ""},
      {"data-initial-state=", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDefaultDomainFromHTML(c.html), c.want) << c.html;
}

// The cause is recognised in two ways: by business status 1004 on an APIError, even one wrapped in
// another error, or by markers in the message text, with letter case ignored. The general words
// for a failed login are not enough, as the HTTP 500 case shows.
TEST(IsInvalidLoginCredentials, MarkersAndBusinessStatus) {
  EXPECT_FALSE(isInvalidLoginCredentials({}));
  apiclient::APIError api;
  api.StatusCode = 400;
  api.BusinessStatus = 1004;
  EXPECT_TRUE(isInvalidLoginCredentials(support::Wrap(support::MakeError<apiclient::APIError>(api), "登录失败")));
  for (const char* text : {R"(登录失败 (HTTP 400): {"error":{"status":1004,"message":"x"}})", R"(x "ERROR_CODE":1004)",
                           "BusinessStatus=1004", "账号或密码不正确", "Incorrect Username Or Password"}) {
    EXPECT_TRUE(isInvalidLoginCredentials(support::NewError(text))) << text;
  }
  for (const char* text : {"登录失败 (HTTP 500): internal", "登录请求失败: connection refused"}) {
    EXPECT_FALSE(isInvalidLoginCredentials(support::NewError(text))) << text;
  }
}

TEST(CheckTokenText, RefusesWhatCannotTravelInAHeader) {
  EXPECT_FALSE(checkTokenText("abc.DEF-123_~+/=", "Token"));
  // The z ends the \x01 escape; a hexadecimal digit in its place would be read as part of the
  // escape.
  for (const char* bad : {"a b", "a;b", "a\tb", "a\x01z", "a\x7f"}) {
    support::Error err = checkTokenText(bad, "Token");
    ASSERT_TRUE(err) << bad;
    EXPECT_NE(err.Message().find("Token"), std::string::npos);
  }
}

// The first occurrence keeps its place, and an empty string is dropped rather than stored.
TEST(AppendUniqueString, SkipsEmptyAndDuplicates) {
  std::vector<std::string> l = appendUniqueString({}, "a");
  l = appendUniqueString(l, "");
  l = appendUniqueString(l, "a");
  l = appendUniqueString(l, "b");
  EXPECT_EQ(l, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tessvar::commands::auth

namespace tessvar::commands::auth {
namespace {

// Finds a direct subcommand by its name, not by an alias. The pointer belongs to the group and is
// valid only as long as the group lives; an unknown name gives nullptr.
const cli::Command* child(const cli::Command& group, const std::string& name) {
  for (const auto& c : group.Commands()) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

TEST(AuthGroup, ArgumentRulesAndAliases) {
  GlobalOptions globals;
  Deps deps;
  deps.ctx = NewContext(&globals);
  auto group = NewAuthCmd(deps);
  struct Case {
    std::string name;
    // Argument lists the command has to accept, and those it has to refuse.
    std::vector<std::vector<std::string>> ok, bad;
  } cases[] = {
      {"remove", {{"a"}}, {{}, {"a", "b"}}},  {"use", {{}, {"a"}}, {{"a", "b"}}},
      {"logout", {{}, {"a"}}, {{"a", "b"}}},  {"modify", {{}, {"a"}}, {{"a", "b"}}},
      {"login", {{}, {"extra", "more"}}, {}}, {"detect-domain", {{"x"}}, {}},
  };
  for (const Case& c : cases) {
    const cli::Command* cmd = child(*group, c.name);
    ASSERT_NE(cmd, nullptr) << c.name;
    ASSERT_TRUE(cmd->args) << c.name;
    for (const auto& args : c.ok) EXPECT_FALSE(cmd->args.check(*cmd, args)) << c.name << args.size();
    for (const auto& args : c.bad) EXPECT_TRUE(cmd->args.check(*cmd, args)) << c.name << args.size();
  }
  EXPECT_EQ(child(*group, "remove")->aliases, (std::vector<std::string>{"rm", "delete"}));
  EXPECT_EQ(child(*group, "modify")->aliases, (std::vector<std::string>{"edit", "update"}));
  EXPECT_TRUE(child(*group, "login")->Flags().Lookup("oauth2")->Hidden());
  EXPECT_EQ(child(*group, "login")->Flags().Lookup("scope")->DefValue(), "openid profile email");
  EXPECT_EQ(child(*group, "login")->Flags().Lookup("token-store")->DefValue(), "keyring");
  // Counts the whole group, including commands absent from the table above, so adding or removing
  // one means changing this number.
  EXPECT_EQ(group->Commands().size(), 9u);
}

// Each build of the group binds its flags to records of its own: setting a
// flag of one tree leaves every other tree, and the other commands of the
// same tree that share the flag name, untouched.
TEST(AuthGroup, EachBuildOwnsItsOptions) {
  GlobalOptions globals;
  Deps deps;
  // Both trees are built from the same context, so any separation between their flags has to come
  // from the builds themselves.
  deps.ctx = NewContext(&globals);
  auto a = NewAuthCmd(deps);
  auto b = NewAuthCmd(deps);
  for (const char* name : {"login", "list", "use", "modify", "detect-domain"}) {
    ASSERT_FALSE(child(*a, name)->Flags().Lookup("url")->Set("https://a.example")) << name;
  }
  ASSERT_FALSE(child(*a, "status")->Flags().Lookup("profile")->Set("prod"));
  for (const char* name : {"login", "list", "use", "modify", "detect-domain"}) {
    EXPECT_EQ(child(*b, name)->Flags().Lookup("url")->ValueString(), "") << name;
  }
  EXPECT_EQ(child(*b, "status")->Flags().Lookup("profile")->ValueString(), "");
  EXPECT_EQ(child(*a, "login")->Flags().Lookup("profile")->ValueString(), "")
      << "auth status --profile is not the login's";
}

}  // namespace
}  // namespace tessvar::commands::auth
