/*
 * Checks the tracing from the settings text to the written line. Table tests cover parsing and
 * lookup, then tests within the process switch this program's provider through the environment and
 * look at it through its enable state or a capture. The last test runs a child process per setting
 * and reads the file it wrote. The provider is one object whose state outlasts a test, so the
 * tests that depend on that state call Register first.
 */
#include "trace/Trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "testsupport/ChildProcess.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "trace/TraceSettings.h"

// The provider of this test program, as a deliverable defines its own.
VLQ07_TRACE_PROVIDER("vlq07TraceTest", {0x59415751, 0x47AF, 0x44B7, {0xA5, 0x40, 0x06, 0xD3, 0x15, 0xC8, 0xF0, 0x59}})

namespace {

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  // The old value is copied because setenv may invalidate the pointer getenv returned. A null
  // value removes the variable for the scope. Only the pointer to the name is kept, so the name
  // must outlive the object, as a literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (hadOld_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  // Tells a variable that was unset from one set to empty text: the first is removed again at the
  // end, the second restored.
  bool hadOld_ = false;
};

std::string FileText(const std::string& path) { return testsupport::ReadFileBytes(path); }

TEST(TraceSettings, ParsesTheEnvironmentText) {
  // The GUID given to VLQ07_TRACE_PROVIDER above; the braced entry in the table has to spell the
  // same one.
  const GUID guid = trace::ModuleProvider().ControlGuid();
  const struct {
    const char* text;
    bool applies;
    UCHAR level;
    ULONG flags;
  } cases[] = {
      {"", false, 0, 0},
      {"*:5", true, 5, 0xFFFFFFFF},
      {"*", true, 5, 0xFFFFFFFF},
      {"VLQ07TRACETEST:error", true, 2, 0xFFFFFFFF},
      {"vlq07tracetest:verbose:0x9", true, 5, 9},
      {"*:warning, vlq07TraceTest:info:3", true, 4, 3},            // the named entry wins over '*'
      {"vlq07TraceTest:info:3;*:warning", true, 4, 3},             // whatever the order
      {"vlq07TraceTest:1,vlq07TraceTest:4", true, 4, 0xFFFFFFFF},  // the later entry wins
      {"{59415751-47af-44b7-a540-06d315c8f059}:2:1", true, 2, 1},  // by control GUID
      {"vlq07mon:5", false, 0, 0},                                 // another provider
      {"*:none", true, 0, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const trace::TraceSettings settings = trace::ParseTraceSettings(c.text);
    EXPECT_TRUE(settings.errors.empty());
    // No case expects 99, so a Lookup that returns true without writing its outputs is caught.
    UCHAR level = 99;
    ULONG flags = 99;
    ASSERT_EQ(settings.Lookup("vlq07TraceTest", guid, level, flags), c.applies);
    if (c.applies) {
      EXPECT_EQ(level, c.level);
      EXPECT_EQ(flags, c.flags);
    }
  }
}

TEST(TraceSettings, IgnoresBadEntriesAndSaysWhich) {
  // Each text breaks a different rule: level above 5, flags that are no number, empty selector,
  // unknown level name, a fourth part, malformed GUID, signed flags, and flags beyond 32 bits.
  const char* bad[] = {"x:9", "x:2:zz", ":2", "a:b", "a:1:2:3", "{not-a-guid}:2", "x:2:-1", "x:2:0x100000000"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The valid entry behind the bad one shows that a mistake costs only its own entry.
    const trace::TraceSettings settings = trace::ParseTraceSettings(std::string(text) + ",*:3");
    ASSERT_EQ(settings.errors.size(), 1u);
    EXPECT_NE(settings.errors[0].find(text), std::string::npos);
    ASSERT_EQ(settings.entries.size(), 1u);  // the good entry is kept
    EXPECT_EQ(settings.entries[0].level, 3);
  }
}

TEST(Trace, RegistrationReadsTheEnvironment) {
  trace::Provider& provider = trace::ModuleProvider();
  {
    // Has to be set before Register, which is the only moment the provider reads it.
    ScopedEnv env("VLQ07_TRACE", "vlq07TraceTest:warning:0x3");
    provider.Register();
    EXPECT_TRUE(provider.IsRegistered());
    EXPECT_TRUE(provider.IsEnabled(TRACE_LEVEL_ERROR, TRACE_FLAG_ERROR));
    EXPECT_TRUE(provider.IsEnabled(TRACE_LEVEL_WARNING, TRACE_FLAG_WARNING));
    EXPECT_FALSE(provider.IsEnabled(TRACE_LEVEL_INFORMATION, TRACE_FLAG_INFORMATION));  // level too high
    EXPECT_FALSE(provider.IsEnabled(TRACE_LEVEL_ERROR, TRACE_FLAG_VERBOSE));            // flag not enabled
  }
  // The scope above has already restored the variable, yet the provider keeps its old state until
  // this call.
  provider.Register();  // VLQ07_TRACE unset: off
  EXPECT_FALSE(provider.IsEnabled(TRACE_LEVEL_CRITICAL, 0xFFFFFFFF));
  provider.Unregister();
  EXPECT_FALSE(provider.IsRegistered());
}

int g_evaluated = 0;
// Counts its own calls, which shows whether a trace macro evaluated its argument.
int Evaluated() { return ++g_evaluated; }

TEST(Trace, ADisabledSiteDoesNotEvaluateItsArguments) {
  // Null removes the variable, so the site is off whatever environment the test program was
  // started with.
  ScopedEnv env("VLQ07_TRACE", nullptr);
  trace::ModuleProvider().Register();
  g_evaluated = 0;
  TRACE_ERROR("value %d", Evaluated());
  EXPECT_EQ(g_evaluated, 0);
  trace::TraceCapture capture;  // a capture enables every site
  TRACE_ERROR("value %d", Evaluated());
  EXPECT_EQ(g_evaluated, 1);
}

TEST(Trace, TheCaptureSeesAnErrorTrace) {
  trace::ModuleProvider().Register();
  trace::TraceCapture capture;
  TRACE_INFO("starting %s", "job");
  EXPECT_FALSE(capture.HasError());
  // Must stay directly above the TRACE_ERROR, whose line number it works out.
  const int line = __LINE__ + 1;
  TRACE_ERROR("StartDocPort failed 0x%08X", 0x80070005u);
  // In a wide format %s takes wide text and %S narrow text, as on Windows; the check of the
  // message below covers both.
  TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_FLAG_VERBOSE, u"printer %s, port %S", u"Card Printer", "USB001");

  ASSERT_TRUE(capture.HasError());
  const auto errors = capture.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].provider, "vlq07TraceTest");
  EXPECT_EQ(errors[0].level, TRACE_LEVEL_ERROR);
  EXPECT_EQ(errors[0].flags, TRACE_FLAG_ERROR);
  EXPECT_EQ(errors[0].file, "Trace_test.cpp");
  EXPECT_EQ(errors[0].line, line);
  EXPECT_EQ(errors[0].message, "StartDocPort failed 0x80070005");
  EXPECT_TRUE(capture.Contains("printer Card Printer, port USB001"));
  // The info, error and verbose traces are all recorded, whatever their level.
  EXPECT_EQ(capture.Records().size(), 3u);
  capture.Clear();
  EXPECT_TRUE(capture.Records().empty());
}

// A program that traces as a deliverable does: registers at start, traces, unregisters.
VLQ07_CHILD_ROLE(tracing_program) {
  trace::ModuleProvider().Register();
  TRACE_ERROR("disk full %d", 28);
  TRACE_WARNING("low on film");
  TRACE_VERBOSE(u"every %s detail", u"small");
  trace::ModuleProvider().Unregister();
  // Must not reach the file even with "*:5", which enabled everything before Unregister.
  TRACE_ERROR("after unregistering");
  return 0;
}

// A child process per case reads both variables from the environment it inherits. The flags 0x9
// let error and verbose traces through but not the warning, although level 5 would admit it.
TEST(Trace, TheEnvironmentSelectsWhatAProgramWrites) {
  const std::string folder = testsupport::MakeTempFolder("trace");
  const struct {
    const char* setting;  // null: VLQ07_TRACE unset
    std::vector<std::string> written;
    std::vector<std::string> notWritten;
  } cases[] = {
      {nullptr, {}, {"disk full", "low on film", "small detail"}},
      {"*:error", {" ERROR ", "disk full 28"}, {"low on film", "small detail"}},
      {"vlq07tracetest:5:0x9", {"disk full 28", " VERBOSE ", "every small detail"}, {"low on film"}},
      {"vlq07mon:5", {}, {"disk full"}},
      {"*:5", {"disk full", "WARNING", "low on film", "small detail"}, {"after unregistering"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    // Each case gets its own file, because trace output is appended and lines of an earlier case
    // would be found again.
    const std::string file = folder + "/trace" + std::to_string(++index) + ".log";
    ScopedEnv trace("VLQ07_TRACE", c.setting);
    ScopedEnv output("VLQ07_TRACE_FILE", file.c_str());
    ASSERT_EQ(testsupport::RunChild("tracing_program"), 0);
    const std::string text = FileText(file);
    for (const auto& expected : c.written)
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    for (const auto& unexpected : c.notWritten) EXPECT_EQ(text.find(unexpected), std::string::npos) << unexpected;
    // A case that writes nothing has no line in which to look for the provider's name.
    if (!text.empty()) {
      EXPECT_NE(text.find("vlq07TraceTest"), std::string::npos);
    }
  }
}

}  // namespace
