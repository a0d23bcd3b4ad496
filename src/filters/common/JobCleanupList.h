// The job's clean-up list: every key a filter writes into the property bag is listed in one bag
// value per job ("cleaner" + the job identifier, a VT_BSTR "k1;k2;"), so that the renderer, last
// in the pipeline, can delete every record when the job ends.
//
// The filters of a job run on threads of their own and each filter module holds its own copy of
// this code, so adding a key (read, append, delete, add) runs under a named mutex of the job
// ("Local\VLQ07CleanupList_" + the job identifier), which serialises every writer of the list in
// the process. An add the bag refuses keeps the list as it was.
#pragma once

#include <string>
#include <vector>

#include "com/OleAuto.h"
#include "xps/filterpipeline.h"

std::u16string MakeCleanerKey(LONG jobId);

// The list text; empty when the list is absent or cannot be read.
std::u16string ReadCleanupList(IPrintPipelinePropertyBag* bag, LONG jobId);

// Appends the key; takes ownership of the BSTR and frees it on every path. A refused write is
// traced, not thrown (the list keeps its previous text); a string that cannot be allocated throws
// E_OUTOFMEMORY as a plain HRESULT.
void AddToCleanupList(LONG jobId, BSTR key, IPrintPipelinePropertyBag* bag);

// The keys of a list text in order: empty pieces are skipped.
std::vector<std::u16string> SplitCleanupList(const std::u16string& text);

// Deletes every listed record, then the list. Never fails.
void CleanupJobProperties(LONG jobId, IPrintPipelinePropertyBag* bag);
