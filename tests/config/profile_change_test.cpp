// Commands that change one profile while other commands save theirs: the
// change goes into the file as it is now; a token goes only into the same
// environment; profile names that could never be named again; and a
// configuration file that is a symbolic link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/config.h"
#include "config_fixture.h"
#include "support/files.h"
#include "support/outfile.h"

namespace tessvar::config {
namespace {

using testing::ConfigDirTest;
using ::testing::HasSubstr;

Profile envProfile(const std::string& name, const std::string& baseURL, const std::string& token = "") {
  Profile p;
  p.Name = name;
  p.BaseURL = baseURL;
  p.AuthMethod = "password";
  p.Domain = "acme";
  p.LoginID = "alice";
  p.Token = token;
  return p;
}

// Another process saves a profile of its own.
void otherProcessAdds(const Profile& p) {
  auto saved = Update([&p](Config& c) {
    c.SetProfile(p);
    return support::Error();
  });
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
}

using ProfileChangeTest = ConfigDirTest;

TEST_F(ProfileChangeTest, SaveChangeKeepsWhatOthersSavedMeanwhile) {
  otherProcessAdds(envProfile("a", "https://a"));
  auto loaded = Load();
  ASSERT_TRUE(loaded.ok());
  Config cfg = std::move(*loaded);
  otherProcessAdds(envProfile("b", "https://b"));
  // A plain Save would now be refused; the change of this command lands
  // beside the other one.
  ASSERT_TRUE(support::Is(Config(cfg).Save(), ErrConfigModified()));
  ASSERT_FALSE(SaveChange(cfg, [](Config& fresh) {
    Profile mine = envProfile("c", "https://c", "tok-c");
    mine.IsDefault = true;
    fresh.SetProfile(mine);
    return support::Error();
  }));
  auto back = Load();
  ASSERT_TRUE(back.ok());
  for (const char* name : {"a", "b", "c"}) EXPECT_NE(back->GetProfile(name), nullptr) << name;
  EXPECT_EQ(back->GetProfile("c")->Token, "tok-c");
  EXPECT_EQ(cfg.Profiles.size(), 3u) << "the command's configuration is the saved one";
  EXPECT_FALSE(cfg.Save()) << "and can be saved again";

  // A failed change writes nothing and leaves the configuration as it was.
  const std::string before = readConfigFile();
  auto refused = support::NewError("no");
  EXPECT_EQ(SaveChange(cfg,
                       [&](Config& fresh) {
                         fresh.Profiles.clear();
                         return refused;
                       }),
            refused);
  EXPECT_EQ(readConfigFile(), before);
  EXPECT_EQ(cfg.Profiles.size(), 3u);
}

TEST_F(ProfileChangeTest, SaveProfileChangeRefusesOnlyAConflictOnTheSameProfile) {
  otherProcessAdds(envProfile("mine", "https://m"));
  auto loaded = Load();
  ASSERT_TRUE(loaded.ok());
  Config cfg = std::move(*loaded);
  const Profile before = *cfg.GetProfile("mine");
  Profile after = before;
  after.Domain = "changed";

  otherProcessAdds(envProfile("other", "https://o"));
  ASSERT_FALSE(SaveProfileChange(cfg, before, after));
  auto back = Load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->GetProfile("mine")->Domain, "changed");
  EXPECT_NE(back->GetProfile("other"), nullptr);

  // The same profile changed by another process: refused, file kept.
  Profile stale = *cfg.GetProfile("mine");
  otherProcessAdds(envProfile("mine", "https://elsewhere"));
  const std::string text = readConfigFile();
  Profile again = stale;
  again.LoginID = "bob";
  support::Error err = SaveProfileChange(cfg, stale, again);
  EXPECT_TRUE(support::Is(err, ErrConfigModified()));
  EXPECT_EQ(err.Message(), "配置文件已被其他进程修改，请重新执行命令");
  EXPECT_EQ(readConfigFile(), text);
}

TEST_F(ProfileChangeTest, TokenGoesOnlyIntoTheSameEnvironment) {
  otherProcessAdds(envProfile("prod", "https://p", "old"));
  auto loaded = Load();
  ASSERT_TRUE(loaded.ok());
  Config cfg = std::move(*loaded);
  Profile renewed = *cfg.GetProfile("prod");
  renewed.UpdateToken("new");

  // Another profile saved meanwhile stays, and the token lands.
  otherProcessAdds(envProfile("staging", "https://s"));
  ASSERT_FALSE(SaveProfileToken(cfg, renewed));
  auto back = Load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->GetProfile("prod")->Token, "new");
  EXPECT_EQ(back->GetProfile("prod")->UpdatedAt, renewed.UpdatedAt);
  EXPECT_NE(back->GetProfile("staging"), nullptr);

  // A login replaced the profile with another server: its token stays.
  otherProcessAdds(envProfile("prod", "https://elsewhere", "theirs"));
  renewed.UpdateToken("newer");
  EXPECT_TRUE(support::Is(SaveProfileToken(cfg, renewed), ErrProfileChanged()));
  EXPECT_EQ(Load()->GetProfile("prod")->Token, "theirs");

  // A removed profile is not brought back.
  ASSERT_TRUE(Update([](Config& c) {
                c.Profiles.erase("prod");
                return support::Error();
              }).ok());
  EXPECT_TRUE(support::Is(SaveProfileToken(cfg, renewed), ErrProfileChanged()));
  EXPECT_EQ(Load()->GetProfile("prod"), nullptr);

  // A profile without a name (a client built before any profile) writes
  // nothing at all.
  Config empty;
  Profile nameless = envProfile("", "https://p", "t");
  EXPECT_TRUE(support::Is(SaveProfileToken(empty, nameless), ErrProfileChanged()));
  EXPECT_EQ(Load()->Profiles.size(), 1u);

  // A configuration built in memory adds its profile.
  Config memory;
  memory.SetProfile(envProfile("fresh", "https://f", "t-f"));
  ASSERT_FALSE(SaveProfileToken(memory, *memory.GetProfile("fresh")));
  EXPECT_EQ(Load()->GetProfile("fresh")->Token, "t-f");
}

TEST(ValidateProfileNameTest, RefusesInvalidTextAndControls) {
  for (const char* ok : {"default", "prod-2", "生产 环境", "a.b_c"}) EXPECT_FALSE(ValidateProfileName(ok)) << ok;
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"bad\xff", "环境名称 \"bad\\xff\" 不是有效的 UTF-8 文本，请换一个名称"},
      {"\xe4\xb8", "环境名称 \"\\xe4\\xb8\" 不是有效的 UTF-8 文本，请换一个名称"},
      {"a\x1b[2J", "环境名称 \"a\\x1b[2J\" 含有控制字符，请换一个名称"},
      {"new\nline", "环境名称 \"new\\nline\" 含有控制字符，请换一个名称"},
      {"del\x7f", "环境名称 \"del\\x7f\" 含有控制字符，请换一个名称"},
      {"c1\xc2\x85", "环境名称 \"c1\\u0085\" 含有控制字符，请换一个名称"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateProfileName(c.name).Message(), c.want) << c.want;
}

// "config.json" as a link into a folder of dotfiles: saves replace the
// file the link leads to and keep the link.
TEST_F(ProfileChangeTest, SymbolicLinkedConfigurationKeepsItsLink) {
  const std::string dotfiles = root_ + "/dotfiles";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(dir_);
  const std::string real = dotfiles + "/tessvar.json";
  for (const std::string& link : {real, std::string("../../dotfiles/tessvar.json")}) {
    SCOPED_TRACE(link);
    std::filesystem::remove(configPath());
    std::filesystem::remove(real);
    ASSERT_FALSE(support::WriteFileAtomic(real, R"({"profiles":{}})", 0644, ".t-", ".tmp"));
    ASSERT_EQ(::symlink(link.c_str(), configPath().c_str()), 0);

    auto loaded = Load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
    loaded->SetProfile(envProfile("prod", "https://p"));
    ASSERT_FALSE(loaded->Save());
    ASSERT_FALSE(SaveChange(*loaded, [](Config& c) {
      c.SetProfile(envProfile("second", "https://s"));
      return support::Error();
    }));

    EXPECT_TRUE(std::filesystem::is_symlink(configPath()));
    EXPECT_EQ(std::filesystem::read_symlink(configPath()).string(), link);
    auto text = support::ReadFile(real);
    ASSERT_TRUE(text.ok());
    EXPECT_THAT(*text, HasSubstr("\"prod\""));
    EXPECT_THAT(*text, HasSubstr("\"second\""));
    EXPECT_EQ(modeOf(real), 0600u);
    EXPECT_TRUE(strayFiles().empty());
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dotfiles)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"tessvar.json"}) << "no temporary file beside the target";
  }
}

}  // namespace
}  // namespace tessvar::config
