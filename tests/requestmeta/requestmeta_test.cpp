/*
 * Checks how request metadata (client, version, command) is gathered and turned into HTTP headers.
 * WithEnvOverrides builds a Metadata from defaults and environment variables, CommandPath derives
 * the command name from the command tree, Headers maps the record to header names and values, and
 * Apply writes these into an existing HeaderList. Blank values are dropped along the way, except
 * that a blank client becomes "tessvar".
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "cli/command.h"
#include "requestmeta/requestmeta.h"
#include "testutil/testutil.h"

namespace tessvar::requestmeta {
namespace {

using testutil::EnvGuard;
using Map = std::map<std::string, std::string>;

TEST(RequestMetaTest, ARecordNeverFilledInSendsOnlyTheClientHeader) {
  EXPECT_EQ(Metadata(), (Metadata{"tessvar", "", ""}));
  EXPECT_EQ(Headers(Metadata()), (Map{{"X-Orvelle-Client", "tessvar"}}));
}

TEST(RequestMetaTest, HeadersTrimAndABlankClientIsTessvar) {
  struct Case {
    Metadata in;
    Map headers;
  } cases[] = {
      {{"tessvar", "1.0.61", "card.preview"},
       {{"X-Orvelle-Client", "tessvar"},
        {"X-Orvelle-Client-Version", "1.0.61"},
        {"X-Orvelle-Command", "card.preview"}}},
      {{"  \t", "1", "x"},
       {{"X-Orvelle-Client", "tessvar"}, {"X-Orvelle-Client-Version", "1"}, {"X-Orvelle-Command", "x"}}},
      {{" agent ", " 2 ", " fetch "},
       {{"X-Orvelle-Client", "agent"}, {"X-Orvelle-Client-Version", "2"}, {"X-Orvelle-Command", "fetch"}}},
      {{"tessvar", "   ", "\u3000"}, {{"X-Orvelle-Client", "tessvar"}}},
      {{"", "", ""}, {{"X-Orvelle-Client", "tessvar"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Headers(c.in), c.headers) << c.in.Client;
}

// Header names compare without regard to case, so both old spellings must go and a single entry
// remain.
TEST(RequestMetaTest, ApplyReplacesExistingValuesWhateverTheirCase) {
  HeaderList h;
  h.Add("x-orvelle-command", "old");
  h.Add("X-ORVELLE-COMMAND", "older");
  h.Add("Accept", "*/*");
  Apply(h, Metadata{"tessvar", "1.0.61", "card.get"});
  EXPECT_EQ(h.Get("X-Orvelle-Command"), "card.get");
  int count = 0;
  // Get could hide a leftover duplicate, so the entries themselves are counted.
  for (const auto& [k, v] : h.Entries())
    count += (k == "X-Orvelle-Command" || k == "x-orvelle-command" || k == "X-ORVELLE-COMMAND");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(h.Get("accept"), "*/*");
  EXPECT_EQ(h.Get("x-orvelle-client-version"), "1.0.61");

  // Blank values: nothing to replace with, old values stay.
  HeaderList k;
  k.Add("X-Orvelle-Command", "keep");
  Apply(k, Metadata{"tessvar", "", " "});
  EXPECT_EQ(k.Get("X-Orvelle-Command"), "keep");
  EXPECT_FALSE(k.Has("X-Orvelle-Client-Version"));
}

// A client override without a version override clears the version, so the default "1.0.61" is not
// sent under another client's name. A version override alone keeps the default client. Values are
// trimmed, and blank ones count as not set, as the last case shows.
TEST(RequestMetaTest, EnvironmentOverrides) {
  struct Case {
    std::optional<std::string> client, version, command;
    Metadata want;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {"tessvar", "1.0.61", "fetch"}},
      {"agent-x", std::nullopt, std::nullopt, {"agent-x", "", "fetch"}},
      {" agent-x ", "9.9", std::nullopt, {"agent-x", "9.9", "fetch"}},
      {std::nullopt, "2.0", "custom.cmd", {"tessvar", "2.0", "custom.cmd"}},
      {"  ", " ", "", {"tessvar", "1.0.61", "fetch"}},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.Set("ORVELLE_REQUEST_CLIENT", c.client);
    env.Set("ORVELLE_REQUEST_CLIENT_VERSION", c.version);
    env.Set("ORVELLE_REQUEST_COMMAND", c.command);
    EXPECT_EQ(WithEnvOverrides("tessvar", "1.0.61", "fetch"), c.want) << c.client.value_or("-");
  }
  EnvGuard env;
  env.Set("ORVELLE_REQUEST_CLIENT", "agent");
  Metadata m = WithEnvOverrides("tessvar", "1.0.61", "fetch");
  // The cleared version means no version header at all, not an empty one.
  EXPECT_EQ(Headers(m), (Map{{"X-Orvelle-Client", "agent"}, {"X-Orvelle-Command", "fetch"}}));
}

// Names are joined with dots from below the root. The argument part of a usage string, here
// "<cd_id>", is not part of the name.
TEST(RequestMetaTest, CommandPathLeavesOutTheRoot) {
  cli::Command root("tessvar");
  cli::Command* card = root.AddCommand(std::make_unique<cli::Command>("card", "x"));
  cli::Command* preview = card->AddCommand(std::make_unique<cli::Command>("preview <cd_id>", "x"));
  EXPECT_EQ(CommandPath(*preview), "card.preview");
  EXPECT_EQ(CommandPath(*card), "card");
  EXPECT_EQ(CommandPath(root), "");
}

}  // namespace
}  // namespace tessvar::requestmeta
