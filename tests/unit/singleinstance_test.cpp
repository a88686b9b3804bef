// The single-instance guard: the first instance takes the name, a later one
// does what DupInstAction says after OnDuplicate, one guard per process, and a
// guard in a designer touches nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "components/SysCtrls.h"
#include "platform/forms/forms.h"
#include "platform/sync/sync.h"
#include "tests/support/program_instance.h"
#include "tests/support/testing.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

bool held(const std::string& name) {
  HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, 0, name.c_str());
  if (h) CloseHandle(h);
  return h != nullptr;
}

// The layout loader's part: properties are read while loading, then Loaded.
void load(TSingleInstance& guard) {
  guard.ReadState();
  guard.Loaded();
}

class Guard : public ::testing::Test {
 protected:
  TempDir runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
};

TEST_F(Guard, FirstInstanceTakesTheNameAndRunsOn) {
  bool duplicate = false;
  {
    TSingleInstance guard(nullptr);
    EXPECT_EQ(guard.DupInstAction, diActivateFirst);
    EXPECT_EQ(guard.ErrorMessage, "すでに起動されています");
    EXPECT_EQ(guard.UniqueName, "");
    guard.UniqueName = InstanceName;
    guard.OnDuplicate = [&](TObject*) { duplicate = true; };
    load(guard);
    EXPECT_FALSE(duplicate);
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(held(InstanceName));
  }
  EXPECT_FALSE(held(InstanceName)) << "a destroyed guard lets the name go";
}

TEST_F(Guard, AnInvalidNameLeavesTheInstanceRunningWithoutOne) {
  TSingleInstance guard(nullptr);
  guard.UniqueName = std::string("../") + InstanceName;
  bool duplicate = false;
  guard.OnDuplicate = [&](TObject*) { duplicate = true; };
  EXPECT_NO_THROW(load(guard));
  EXPECT_FALSE(duplicate);
  EXPECT_FALSE(Application->Terminated());
}

// A later instance: another handle holds the name (as a running first
// instance would). Each case runs in a child process of its own, because
// asking the application to end cannot be taken back.
struct LaterCase {
  const char* name;
  TDupInstAction action;
  const char* errorMessage;  // null: the default
  const char* report;        // what the child reports, in order
};

class LaterInstance : public ::testing::TestWithParam<LaterCase> {};

void runLaterInstance(const LaterCase& c) {
  std::string report;
  {
    TempDir runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    HANDLE first = CreateMutexA(nullptr, 0, InstanceName);
    if (!first) std::_Exit(3);
    try {
      TSingleInstance guard(nullptr);
      guard.UniqueName = InstanceName;
      guard.DupInstAction = c.action;
      if (c.errorMessage) guard.ErrorMessage = c.errorMessage;
      guard.OnDuplicate = [&](TObject* Sender) {
        report += Sender == &guard ? "OnDuplicate;" : "OnDuplicate from another sender;";
        report += Application->Terminated() ? "already terminated;" : "";
      };
      load(guard);
    } catch (const EMultiAppInstance& e) {
      report += "EMultiAppInstance(" + e.Message + ");";
    }
    CloseHandle(first);
  }
  if (Application->Terminated()) report += "Terminate;";
  std::fprintf(stderr, "[%s]", report.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_P(LaterInstance, RaisesOnDuplicateThenActs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const LaterCase& c = GetParam();
  EXPECT_EXIT(runLaterInstance(c), ::testing::ExitedWithCode(0), std::string("\\[") + c.report + "\\]");
}

INSTANTIATE_TEST_SUITE_P(Actions, LaterInstance,
                         ::testing::Values(LaterCase{"ActivateFirst", diActivateFirst, nullptr,
                                                     "OnDuplicate;Terminate;"},
                                           LaterCase{"Exception", diException, nullptr,
                                                     "OnDuplicate;EMultiAppInstance\\(すでに起動されています\\);"},
                                           LaterCase{"ExceptionWithOwnText", diException, "already running",
                                                     "OnDuplicate;EMultiAppInstance\\(already running\\);"},
                                           LaterCase{"Terminate", diTerminate, nullptr, "OnDuplicate;Terminate;"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, OnlyOneGuardPerProcess) {
  TComponent owner(nullptr);
  auto* first = new TSingleInstance(&owner);
  try {
    new TSingleInstance(&owner);
    FAIL() << "a second guard was made";
  } catch (const EMultiSingleInstance& e) {
    EXPECT_EQ(e.Message, "Only single component allowed");
  }
  // The failed guard left nothing behind in its owner.
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components()[0], first);

  delete first;
  EXPECT_NO_THROW(delete new TSingleInstance(&owner));
  EXPECT_NO_THROW(TSingleInstance another(nullptr));
}

TEST_F(Guard, InADesignerItGetsANameAndTouchesNothing) {
  TComponent form(nullptr);
  form.SetDesigning(true);
  std::unique_ptr<TSingleInstance> guard(new TSingleInstance(&form));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(guard->UniqueName, match, std::regex("Ident(0|[1-9][0-9]{0,3})"))) << guard->UniqueName;

  // Neither takes the name nor reacts to a holder of it.
  load(*guard);
  EXPECT_FALSE(held(guard->UniqueName));
  HANDLE other = CreateMutexA(nullptr, 0, guard->UniqueName.c_str());
  bool duplicate = false;
  guard->OnDuplicate = [&](TObject*) { duplicate = true; };
  guard->DupInstAction = diException;
  EXPECT_NO_THROW(load(*guard));
  EXPECT_FALSE(duplicate);
  EXPECT_FALSE(Application->Terminated());
  CloseHandle(other);
}

}  // namespace
