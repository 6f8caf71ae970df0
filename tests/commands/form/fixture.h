// The form commands run in process under the program's root command, against
// the form fixtures of the fake server.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/command_layer_fixture.h"
#include "commands/common/context.h"
#include "commands/form/form.h"
#include "commands/root.h"
#include "fakebi/forms.h"
#include "fakebi/server.h"

namespace tessvar::commands::form {

struct FormRun {
  support::Error error;
  std::string out;
  std::string err;
};

class FormCommandTest : public commandtest::CommandLayerTest {
 protected:
  void SetUp() override {
    CommandLayerTest::SetUp();
    Store("prod", "password", "tok-1");
    fakebi::AddFormFixtures(server_);
  }

  // Runs `tessvar form <args...>` on a fresh command tree, with `stdinText`
  // as its standard input when given.
  FormRun Run(std::vector<std::string> args, std::optional<std::string> stdinText = std::nullopt) {
    std::unique_ptr<cli::Command> root = NewRootCmd(globals_);
    std::istringstream in(stdinText.value_or(""));
    Context ctx = NewContext(globals_.get());
    if (stdinText) ctx.in = &in;
    root->AddCommand(NewFormCmd(std::move(ctx)));
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    args.insert(args.begin(), "form");
    root->SetArgs(args);
    FormRun r;
    r.error = root->Execute().err;
    r.out = out.str();
    r.err = err.str();
    *globals_ = GlobalOptions{};
    return r;
  }

  // The bodies of the data requests of a form, in order.
  std::vector<std::string> DataBodies(const std::string& fmID) {
    std::vector<std::string> out;
    for (const auto& r : server_.RequestsTo("POST", "/survey-engine/api/form/" + fmID + "/data")) {
      out.push_back(r.body);
    }
    return out;
  }
};

}  // namespace tessvar::commands::form
