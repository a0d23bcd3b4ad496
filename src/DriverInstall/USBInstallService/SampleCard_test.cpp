// The sample card's command line refuses a queue name that would end its quoted argument. (Cards
// that print: tests/install-flow.)
#include "SampleCard.h"

#include <gtest/gtest.h>

#include "trace/TraceCapture.h"

namespace samplecardtest {

TEST(SampleCard, AQueueNameWithADoubleQuoteRunsNothing) {
  for (const char16_t* name : {u"Orvanta\" /x", u"\"", u"Q \"%PATH%\""}) {
    trace::TraceCapture capture;
    EXPECT_FALSE(RunPrintSampleCard(name));
    EXPECT_FALSE(capture.Contains("RunCmdCommand")) << "the command interpreter never started";
    EXPECT_TRUE(capture.HasError());
  }
}

}  // namespace samplecardtest
