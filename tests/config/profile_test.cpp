/*
 * Checks the rules that Config and Profile apply in memory: which profile is the default, how
 * storing a profile moves the default mark, how domains are matched, and when a token counts as
 * expired. No test here loads or saves a file, so no fixture is needed. The tests are mostly
 * tables whose rows run through one loop, with SCOPED_TRACE naming the failing row. Cases that
 * depend on the clock are built from the current time, not from fixed dates.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "config/config.h"
#include "support/encoding.h"

namespace tessvar::config {
namespace {

// Fills the map directly instead of through SetProfile, which would clear earlier default marks.
// That is how a configuration with several marked profiles, or with none, can be set up.
Config withProfiles(std::initializer_list<std::pair<const char*, bool>> profiles) {
  Config cfg;
  for (const auto& [name, isDefault] : profiles) {
    auto p = std::make_shared<Profile>();
    p->Name = name;
    p->IsDefault = isDefault;
    cfg.Profiles[name] = p;
  }
  return cfg;
}

// The rows follow the order of precedence: a marked profile, then the name "default", then the
// first name in byte order. Upper case sorts before lower case there, so "Alpha" comes before
// "beta" and "zz".
TEST(DefaultProfileTest, RuleOrder) {
  struct Case {
    const char* name;
    Config cfg;
    const char* want;
  } cases[] = {
      {"no profiles", Config{}, "default"},
      {"marked wins over default", withProfiles({{"default", false}, {"zeta", true}}), "zeta"},
      {"several marked: first by name", withProfiles({{"m", true}, {"b", true}, {"x", false}}), "b"},
      {"default by name", withProfiles({{"a", false}, {"default", false}}), "default"},
      {"first by name otherwise", withProfiles({{"zz", false}, {"beta", false}, {"Alpha", false}}), "Alpha"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cfg.DefaultProfileName(), c.want);
    // The lookup has to agree with DefaultProfileName, except that with no profiles there is a
    // name but no record.
    auto p = c.cfg.GetProfile("");
    if (c.cfg.Profiles.empty()) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Name, c.want);
    }
  }
}

// Both null entries would win if they counted: "default" by its name and "a" by sorting before
// "b". The domain search has to step over them as well.
TEST(DefaultProfileTest, NullEntriesCountAsAbsent) {
  Config cfg = withProfiles({{"b", false}});
  cfg.Profiles["a"] = nullptr;
  cfg.Profiles["default"] = nullptr;
  EXPECT_EQ(cfg.DefaultProfileName(), "b");
  EXPECT_EQ(cfg.GetProfile("a"), nullptr);
  EXPECT_EQ(cfg.GetProfile("missing"), nullptr);
  cfg.Profiles["b"]->Domain = "d";
  EXPECT_EQ(cfg.ProfileNamesByDomain("d"), std::vector<std::string>{"b"});
}

TEST(SetProfileTest, KeepsExactlyOneDefault) {
  Config cfg = withProfiles({{"a", true}, {"b", true}, {"c", false}});
  Profile c;
  c.Name = "c";
  c.IsDefault = true;
  cfg.SetProfile(c);
  int marked = 0;
  for (const auto& [name, p] : cfg.Profiles) marked += p->IsDefault ? 1 : 0;
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(cfg.DefaultProfileName(), "c");

  // Storing the already stored record keeps its own mark.
  auto stored = cfg.GetProfile("a");
  // GetProfile hands out the stored record itself, so this marks "a" inside cfg while "c" is still
  // marked. SetProfile then receives a pointer to its own entry and must clear the other marks
  // without clearing this one.
  stored->IsDefault = true;
  cfg.SetProfile(stored);
  EXPECT_TRUE(cfg.GetProfile("a")->IsDefault);
  EXPECT_FALSE(cfg.GetProfile("c")->IsDefault);

  // A profile that is not marked leaves the others alone.
  Profile d;
  d.Name = "d";
  cfg.SetProfile(d);
  EXPECT_TRUE(cfg.GetProfile("a")->IsDefault);
}

TEST(ProfileNamesByDomainTest, TrimsAndIgnoresCase) {
  Config cfg = withProfiles({{"p2", false}, {"p1", false}, {"other", false}, {"blank", false}});
  cfg.Profiles["p1"]->Domain = "acme";
  cfg.Profiles["p2"]->Domain = " ACME\t";
  cfg.Profiles["other"]->Domain = "acme2";
  // Both sides are trimmed and compared without case, and the names come back sorted. "acme2"
  // stays out because the whole domain has to match.
  EXPECT_EQ(cfg.ProfileNamesByDomain("  AcMe "), (std::vector<std::string>{"p1", "p2"}));
  // U+3000, the ideographic space, is trimmed too. A blank query matches nothing, not even the
  // profile whose domain was never set.
  EXPECT_TRUE(cfg.ProfileNamesByDomain(" \u3000").empty());
  EXPECT_TRUE(cfg.ProfileNamesByDomain("").empty());
}

TEST(RefreshIntervalTest, NonPositiveMeansDefault) {
  Config cfg;
  for (auto [v, want] : {std::pair<int64_t, int64_t>{0, 600}, {-3, 600}, {30, 30}}) {
    cfg.TokenRefreshInterval = v;
    EXPECT_EQ(cfg.RefreshInterval(), std::chrono::seconds(want)) << v;
  }
}

// A known expiry decides alone: the row issued 5000 seconds ago is still valid with an interval of
// 600 because its expiry lies ahead. Without one, only the password method ages, so 601 seconds is
// expired and 100 is not. The INT64_MAX rows would overflow if issue time and interval were simply
// added.
TEST(TokenExpiryTest, Rules) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  struct Case {
    const char* name;
    std::string method, token;
    int64_t issuedAt, expiresAt, interval;
    bool want;
  } cases[] = {
      {"no token", "token", "", 0, now + 1000, 600, true},
      {"expiry passed", "token", "t", 0, now - 1, 600, true},
      {"expiry reached", "personal_token", "t", 0, now, 600, true},
      {"expiry ahead", "password", "t", now - 5000, now + 100, 600, false},
      {"password past the interval", "password", "t", now - 601, 0, 600, true},
      {"password within the interval", "password", "t", now - 100, 0, 600, false},
      {"password without issue time", "password", "t", 0, 0, 600, false},
      {"password, no interval", "password", "t", now - 10000, 0, 0, false},
      {"token never expires by age", "token", "t", now - 100000, 0, 600, false},
      {"issue time far in the future", "password", "t", INT64_MAX, 0, 600, false},
      {"interval beyond any age", "password", "t", 1, 0, INT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    p.AuthMethod = c.method;
    p.Token = c.token;
    p.IssuedAt = c.issuedAt;
    p.ExpiresAt = c.expiresAt;
    EXPECT_EQ(p.IsTokenExpired(std::chrono::seconds(c.interval)), c.want);
  }
}

std::string jwt(const std::string& payload, bool padded = false) {
  return "eyJhbGciOiJIUzI1NiJ9." + support::Base64Encode(payload, support::Base64Alphabet::UrlSafe, padded) + ".sig";
}

// Times are whole seconds with fractions cut off, so an iat of 1700000000.9 becomes 1700000000. A
// missing or unusable iat falls back to the current time, an unusable exp to 0.
TEST(UpdateTokenTest, TakesTimesFromClaims) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  struct Case {
    const char* name;
    std::string token;
    int64_t issuedAt;  // -1: now
    int64_t expiresAt;
    std::string initTime;
  } cases[] = {
      {"fractions dropped", jwt(R"({"iat":1700000000.9,"exp":1700003600.5,"initTime":"2024-01-01"})"), 1700000000,
       1700003600, "2024-01-01"},
      {"no exp", jwt(R"({"iat":1700000000})"), 1700000000, 0, ""},
      {"padded payload", jwt(R"({"iat":17,"exp":18})", true), 17, 18, ""},
      {"non-positive and non-numeric claims", jwt(R"({"iat":0,"exp":"9","initTime":5})"), -1, 0, ""},
      {"not a JWT", "plain-token", -1, 0, ""},
      {"four parts", "a.b.c.d", -1, 0, ""},
      {"payload not an object", jwt("[1]"), -1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    // Left over from an earlier token; UpdateToken must replace both values even when the new
    // token carries no claims.
    p.InitTime = "stale";
    p.ExpiresAt = 99;
    p.UpdateToken(c.token);
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(p.Token, c.token);
    // The fallback time is read inside UpdateToken, so it can only be bounded by clock readings
    // taken before and after the call.
    if (c.issuedAt < 0) {
      EXPECT_GE(p.IssuedAt, before);
      EXPECT_LE(p.IssuedAt, after);
    } else {
      EXPECT_EQ(p.IssuedAt, c.issuedAt);
    }
    EXPECT_EQ(p.ExpiresAt, c.expiresAt);
    EXPECT_EQ(p.InitTime, c.initTime);
    EXPECT_GE(p.UpdatedAt, before);
    EXPECT_LE(p.UpdatedAt, after);
  }
}

}  // namespace
}  // namespace tessvar::config
