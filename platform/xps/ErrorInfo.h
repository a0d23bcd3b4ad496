// Error information of the filter pipeline in words: an IImgErrorInfo whose description says
// what went wrong (the part, the page, the fault), and the calling thread's slot for one, as COM
// keeps one error object per thread. A call that fails for a reason it can name leaves its words
// in the slot; its caller takes them (which empties the slot), may put them in a wider sentence,
// and hands them on: a filter to RequestShutdown, the pipeline host beside the filter's failure.
#pragma once

#include <string>

#include "com/ComPtr.h"
#include "filterpipeline.h"

namespace xps {

// An error information object whose description is the text (UTF-8).
CComPtr<IImgErrorInfo> MakeErrorInfo(const std::string& description);

// The description of an error information object (UTF-8); empty for none.
std::string DescriptionOf(IImgErrorInfo* info);

// Puts the words into the calling thread's slot, in place of any held there; empty words clear it.
void SetThreadErrorText(const std::string& description);

// Puts the prefix before the words the calling thread's slot holds (a wider sentence: the page
// that failed); nothing when it holds none.
void PrefixThreadErrorText(const std::string& prefix);

// Takes the words of the calling thread's slot and empties it; empty when it held none.
std::string TakeThreadErrorText();

}  // namespace xps
