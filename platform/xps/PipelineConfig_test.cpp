// The pipeline configuration written and read again.
#include "xps/PipelineConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/TestRoot.h"

namespace {

// Module and filter names holding markup characters and white space come back as they were.
TEST(PipelineConfig, NamesWithMarkupCharactersReadBackAfterWriting) {
  std::ifstream file(testsupport::SourceFolder() + "/platform/xps/testdata/pipeline_markup_names.xml",
                     std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::vector<xps::FilterConfig> filters;
  std::string message;
  ASSERT_EQ(xps::ParsePipelineConfig(bytes.str(), filters, message), S_OK) << message;
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].module, u"vl&q07Separator.dll");
  EXPECT_EQ(filters[0].name, u"A <B> \"c\"\td\n");

  std::vector<xps::FilterConfig> again;
  ASSERT_EQ(xps::ParsePipelineConfig(xps::FormatPipelineConfig(filters), again, message), S_OK) << message;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].module, filters[0].module);
  EXPECT_EQ(again[0].name, filters[0].name);
  EXPECT_TRUE(again[0].clsid == filters[0].clsid);
  EXPECT_TRUE(again[0].output == filters[0].output);
}

}  // namespace
