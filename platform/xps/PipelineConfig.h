// The driver's pipeline configuration (vlq07PipelineConfig.xml in the driver directory): the
// filters of a job, in order, each with its module, class and the interfaces of its input and
// output:
//
//   <Filters>
//     <Filter dll="vlq07PagePrep.dll" clsid="{C521A662-...}" name="Page preparation">
//       <Input guid="{...IID_IXpsDocumentProvider...}" comment="IID_IXpsDocumentProvider"/>
//       <Output guid="{...IID_IXpsDocumentConsumer...}" comment="IID_IXpsDocumentConsumer"/>
//     </Filter>
//     ...
//   </Filters>
//
// The input is IXpsDocumentProvider or IPrintReadStream, the output IXpsDocumentConsumer or
// IPrintWriteStream; the first filter reads the spool document (XPS), and a byte-stream output
// ends the pipeline.
#pragma once

#include <string>
#include <vector>

#include "com/Unknwn.h"

namespace xps {

struct FilterConfig {
  std::u16string name;    // the "name" attribute, else the module
  std::u16string module;  // the "dll" attribute
  CLSID clsid = {};
  IID input = {};
  IID output = {};
};

// Parses and checks the configuration; on failure `message` says what is wrong (naming the
// filter where one is at fault).
HRESULT ParsePipelineConfig(const std::string& bytes, std::vector<FilterConfig>& filters, std::string& message);
// The same from a file (a Windows path under the machine root, or a Linux path).
HRESULT ReadPipelineConfig(const std::u16string& path, std::vector<FilterConfig>& filters, std::string& message);

// The text of a configuration for the filters (as a driver ships it).
std::string FormatPipelineConfig(const std::vector<FilterConfig>& filters);

}  // namespace xps
