/*
 * Runs one set, get and delete contract against the memory and file stores, then checks what is
 * particular to the file store: modes, notice, damaged contents and concurrent writers. The later
 * tests cover how SystemKeyring picks between the Secret Service and the file store, steered by
 * the bus address in the environment and by the library loader passed in. Stores take their
 * directory from a callback, here pointing into a TempDir. Set and Delete return an error that is
 * true on failure, so ASSERT_FALSE means success, while Get returns a value or an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "keyring/fixture.h"
#include "keyring/keyring.h"
#include "support/files.h"
#include "support/json.h"
#include "support/outfile.h"

namespace tessvar::keyring {
namespace {

using keyringtest::modeOf;
using keyringtest::ScopedEnv;
using keyringtest::TempDir;
using ::testing::HasSubstr;

// The behaviour every backend shares.
struct BackendCase {
  const char* name;
  // A factory rather than an instance, so a store is built inside the test, in that test's own
  // directory. The memory store ignores the argument.
  std::function<std::shared_ptr<KeyringBackend>(const std::string& dir)> make;
};

// gtest finds this by argument-dependent lookup and prints the name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

class BackendContractTest : public ::testing::TestWithParam<BackendCase> {
 protected:
  TempDir tmp_;
};

TEST_P(BackendContractTest, GetSetDeleteByServiceAndAccount) {
  // The store directory does not exist yet, so the file store has to answer not-found for a
  // missing file too.
  auto kr = GetParam().make(tmp_.path() + "/store");
  auto missing = kr->Get("tessvar", "profile:a");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(support::Is(missing.error(), ErrKeyringNotFound()));
  EXPECT_TRUE(support::Is(kr->Delete("tessvar", "profile:a"), ErrKeyringNotFound()));

  // Quotes, a backslash, a line break, non-ASCII text and a control byte: a store that writes JSON
  // must escape and restore them exactly.
  const std::string value = "{\"token\":\"t\\\"1\"}\n中文 \x01";
  ASSERT_FALSE(kr->Set("tessvar", "profile:a", value));
  ASSERT_FALSE(kr->Set("tessvar", "profile:b", "b"));
  ASSERT_FALSE(kr->Set("other", "profile:a", "other"));
  EXPECT_EQ(*kr->Get("tessvar", "profile:a"), value);
  EXPECT_EQ(*kr->Get("other", "profile:a"), "other");

  ASSERT_FALSE(kr->Set("tessvar", "profile:a", "replaced"));
  EXPECT_EQ(*kr->Get("tessvar", "profile:a"), "replaced");

  // Deleting removes one pair only: a second delete reports not-found, while the other account and
  // the same account under another service stay.
  ASSERT_FALSE(kr->Delete("tessvar", "profile:a"));
  EXPECT_TRUE(support::Is(kr->Get("tessvar", "profile:a").error(), ErrKeyringNotFound()));
  EXPECT_TRUE(support::Is(kr->Delete("tessvar", "profile:a"), ErrKeyringNotFound()));
  EXPECT_EQ(*kr->Get("tessvar", "profile:b"), "b");
  EXPECT_EQ(*kr->Get("other", "profile:a"), "other");
}

INSTANTIATE_TEST_SUITE_P(
    Backends, BackendContractTest,
    ::testing::Values(BackendCase{"memory", [](const std::string&) { return std::make_shared<MemoryKeyring>(); }},
                      BackendCase{
                          "file",
                          [](const std::string& dir) { return std::make_shared<FileKeyring>([dir] { return dir; }); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileKeyringTest, PrivateFileAndOneNoticeWhenItIsCreated) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/a/b";
  std::ostringstream notices;
  // Notices go to a stream the test can read, and two missing directory levels have to be made on
  // the first write.
  FileKeyring kr([dir] { return dir; }, &notices);
  // Reading and deleting from a store that does not exist creates nothing.
  EXPECT_TRUE(support::Is(kr.Delete("s", "a"), ErrKeyringNotFound()));
  EXPECT_FALSE(std::filesystem::exists(dir));

  // Only the first Set creates the file. The second Set and the Delete change an existing one, so
  // the notice count below stays at one line.
  ASSERT_FALSE(kr.Set("s", "a", "1"));
  ASSERT_FALSE(kr.Set("s", "b", "2"));
  ASSERT_FALSE(kr.Delete("s", "a"));
  EXPECT_EQ(kr.Path(), dir + "/credentials.json");
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(kr.Path()), 0600u);
  std::string text = notices.str();
  EXPECT_THAT(text, HasSubstr(kr.Path()));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

  auto doc = support::ParseJson(*support::ReadFile(kr.Path()));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*doc, support::Json::parse(R"({"s":{"b":"2"}})"));
  // Only the store, its lock and nothing temporary remain.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".credentials.lock", "credentials.json"}));
}

TEST(FileKeyringTest, CorruptStoreIsAnErrorAndIsLeftAlone) {
  TempDir tmp;
  FileKeyring kr([&] { return tmp.path(); });
  // An empty file, cut-off JSON, a top level that is not an object, a value that is not a string,
  // and a service that is not an object. The empty file counts as damaged, not as an empty store.
  for (const char* bad : {"", "{", "[]", R"({"s":{"a":1}})", R"({"s":"x"})"}) {
    SCOPED_TRACE(bad);
    ASSERT_FALSE(support::WriteFileAtomic(kr.Path(), bad, 0600, ".t-", ".tmp"));
    auto got = kr.Get("s", "a");
    ASSERT_FALSE(got.ok());
    // A not-found answer here would let a caller mistake damaged credentials for absent ones.
    EXPECT_FALSE(support::Is(got.error(), ErrKeyringNotFound()));
    EXPECT_THAT(got.error().Message(), HasSubstr("credentials.json"));
    // Writing has to fail as well: starting from an empty document would replace whatever the file
    // still holds. The comparison below proves that its bytes did not change.
    EXPECT_TRUE(kr.Set("s", "a", "v"));
    EXPECT_TRUE(kr.Delete("s", "a"));
    EXPECT_EQ(*support::ReadFile(kr.Path()), bad);
  }
}

// All entries share one JSON file, so a Set must read, change and write back the whole document.
// If two processes did that at once, the later write would drop the earlier entry; all 5 * 8 = 40
// keys, 0-0 to 4-7, have to be there at the end.
TEST(FileKeyringTest, WritersInSeveralProcessesAllLand) {
  TempDir tmp;
  const std::string dir = tmp.path();
  constexpr int kProcesses = 5, kEach = 8;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    // The child builds its own store and reports through its exit status, because gtest failures
    // recorded there would not reach the parent. It leaves with _exit so that no destructor runs:
    // that of tmp would remove the directory while others still write.
    if (pid == 0) {
      FileKeyring kr([dir] { return dir; });
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        failures += kr.Set("s", std::to_string(p) + "-" + std::to_string(i), "v") ? 1 : 0;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit, so a child killed by a signal fails
    // here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  FileKeyring kr([dir] { return dir; });
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_TRUE(kr.Get("s", std::to_string(p) + "-" + std::to_string(i)).ok()) << p << "-" << i;
    }
  }
}

TEST(SecretServiceProbeTest, AnswersQuicklyWithoutAReachableBus) {
  // The address is unset, empty, or names a socket that does not exist; ScopedEnv restores the old
  // value at the end of each round.
  for (const char* address : {static_cast<const char*>(nullptr), "", "unix:path=/nonexistent/tessvar-bus"}) {
    SCOPED_TRACE(address == nullptr ? "(unset)" : address);
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(SecretServiceAvailable());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  }
}

TEST(SystemKeyringTest, FallsBackToTheFileStoreWithoutASecretService) {
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", nullptr);
  TempDir tmp;
  SystemKeyring kr([&] { return tmp.path(); });
  ASSERT_FALSE(kr.Set("tessvar", "profile:x", "v"));
  EXPECT_EQ(*kr.Get("tessvar", "profile:x"), "v");
  // The file on disk shows which store was chosen, as the Set and Get above would look the same
  // with either.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/credentials.json"));
  ASSERT_FALSE(kr.Delete("tessvar", "profile:x"));
  EXPECT_TRUE(support::Is(kr.Get("tessvar", "profile:x").error(), ErrKeyringNotFound()));
}

TEST(SecretServiceLibraryTest, ResolvesTheInstalledLibraryAndRefusesOthers) {
  auto installed = OpenSecretServiceLibrary("libsecret-1.so.0");
  // The message is built only when the expectation fails, so error() is not called on a successful
  // result.
  EXPECT_TRUE(installed.ok()) << installed.error().Message();

  auto missing = OpenSecretServiceLibrary("libtessvar-no-such-secret.so.0");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Message(), HasSubstr("libtessvar-no-such-secret.so.0"));

  // A library that loads but is not libsecret is refused as a whole.
  auto wrong = OpenSecretServiceLibrary("libc.so.6");
  ASSERT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.error().Message(), HasSubstr("secret_password_lookup_binary_sync"));
}

TEST(SecretServiceLibraryTest, WithoutTheLibraryTheFileStoreIsUsed) {
  // A bus address is set, so only the missing library stops the Secret
  // Service from being chosen.
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessvar-bus");
  EXPECT_FALSE(SecretServiceAvailable(nullptr));

  // A null library is allowed: operations return an error that is not not-found, so a missing
  // library is not taken for a missing entry.
  SecretServiceKeyring none(nullptr);
  EXPECT_THAT(none.Set("s", "a", "v").Message(), HasSubstr("libsecret"));
  auto got = none.Get("s", "a");
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(support::Is(got.error(), ErrKeyringNotFound()));
  EXPECT_FALSE(support::Is(none.Delete("s", "a"), ErrKeyringNotFound()));

  TempDir tmp;
  int loads = 0;
  SystemKeyring kr([&] { return tmp.path(); },
                   [&]() -> const SecretServiceLibrary* {
                     ++loads;
                     return nullptr;
                   });
  ASSERT_FALSE(kr.Set("tessvar", "profile:x", "v"));
  EXPECT_EQ(*kr.Get("tessvar", "profile:x"), "v");
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/credentials.json"));
  // Set and Get together call the loader once, so a null result is remembered and not asked for
  // again.
  EXPECT_EQ(loads, 1);
}

TEST(SecretServiceLibraryTest, NotLoadedWithoutASessionBus) {
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", nullptr);
  TempDir tmp;
  int loads = 0;
  SystemKeyring kr([&] { return tmp.path(); },
                   [&]() -> const SecretServiceLibrary* {
                     ++loads;
                     return SystemSecretServiceLibrary();
                   });
  ASSERT_FALSE(kr.Set("tessvar", "profile:x", "v"));
  // Without a bus address the file store is chosen before the loader is ever called, even though
  // this loader could supply the real library.
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/credentials.json"));
}

}  // namespace
}  // namespace tessvar::keyring
