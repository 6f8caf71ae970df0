/*
 * Checks error values that can be wrapped, joined and searched, and the result type that holds
 * either a value or an error. Wrapping changes the message but keeps the cause, so Is finds a
 * cause by identity and As finds one by type through the layers above it. An empty Error stands
 * for no error and is tried as an argument to these calls.
 */
#include "support/error.h"

#include <gtest/gtest.h>

namespace tessvar::support {
namespace {

// An error type with a field of its own, so that As has something to find besides the message.
class CodedError final : public ErrorValue {
 public:
  CodedError(std::string code, std::string msg) : code(std::move(code)), msg(std::move(msg)) {}
  std::string Message() const override { return "[" + code + "] " + msg; }
  std::string code;
  std::string msg;
};

TEST(ErrorChain, IdentityWrappingAndTypes) {
  const Error sentinel = NewError("配置文件已被其他进程修改");
  const Error lookalike = NewError("配置文件已被其他进程修改");
  EXPECT_FALSE(Is(lookalike, sentinel));  // same text, different error
  EXPECT_TRUE(Is(sentinel, sentinel));

  // Wrap takes the whole new message, so the cause's text is added by hand; WrapPrefix puts the
  // prefix and a colon in front of the message already there.
  Error wrapped = Wrap(sentinel, "保存配置失败: " + sentinel.Message());
  Error twice = WrapPrefix(wrapped, "outer");
  EXPECT_EQ(twice.Message(), "outer: 保存配置失败: 配置文件已被其他进程修改");
  EXPECT_TRUE(Is(twice, sentinel));
  EXPECT_FALSE(Is(twice, lookalike));

  Error coded = MakeError<CodedError>("E1", "bad");
  Error outer = WrapPrefix(coded, "ctx");
  const CodedError* found = As<CodedError>(outer);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, "E1");
  EXPECT_EQ(outer.Message(), "ctx: [E1] bad");
  EXPECT_EQ(As<CodedError>(twice), nullptr);
  EXPECT_EQ(As<CodedError>(Error()), nullptr);

  // Wrapping no cause still gives an error with the message.
  Error noCause = Wrap(Error(), "only text");
  EXPECT_TRUE(noCause);
  EXPECT_EQ(noCause.Message(), "only text");
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(noCause, Error()));
}

TEST(ErrorChain, JoinOneCausePerLine) {
  Error a = NewError("first");
  Error b = MakeError<CodedError>("C", "second");
  // The empty Error in the middle is dropped and leaves no blank line. A join of nothing but empty
  // errors, or of no errors, is itself empty.
  Error joined = Join({a, Error(), b});
  EXPECT_EQ(joined.Message(), "first\n[C] second");
  EXPECT_TRUE(Is(joined, a));
  ASSERT_NE(As<CodedError>(joined), nullptr);
  EXPECT_FALSE(Join({Error(), Error()}));
  EXPECT_FALSE(Join(std::vector<Error>{}));
}

TEST(ResultValue, ValueOrError) {
  Result<std::string> ok = std::string("v");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "v");
  EXPECT_FALSE(ok.error());
  Result<std::string> bad = NewError("nope");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "nope");
}

// A Result built from "no error" is a fault of its caller: debug builds stop
// on it; other builds carry an internal error, never an empty success.
TEST(ResultValueDeathTest, EmptyErrorIsCaught) {
  auto build = [] { return Result<std::string>(Error()); };
  // With NDEBUG defined this macro just runs the statement and expects no death, so the block
  // below can then inspect the value.
  EXPECT_DEBUG_DEATH((void)build(), "Result built from an empty Error");
#ifdef NDEBUG
  Result<std::string> r = build();
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrEmptyResult()));
  EXPECT_EQ(r.error().Message(), "内部错误: 结果既无值也无错误");
#endif
}

}  // namespace
}  // namespace tessvar::support
