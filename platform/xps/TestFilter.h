// The test filter (TestFilter_testplugin.cpp, built as libvlq07TestFilter.so): one pipeline filter
// under three class identifiers, A, B and C, so that a configuration can chain several. Each
// instance reads what to do from the job's property bag, the VT_BSTR value "TestFilter_" + its
// letter: words separated by spaces,
//
//   record        keep a log of the parts it receives as "TestFilterLog_<letter>" (VT_BSTR, one
//                 line per part: kind, name, ticket name or "-", then the related parts' names)
//   fail:<hex>    StartOperation returns that HRESULT after the first part
//   failinit      InitializeFilter returns E_FAIL
//   block         after the first part, wait until ShutdownOperation, then return
//                 HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED)
//   shutdown      after the first part, RequestShutdown(E_ABORT) and return E_ABORT
//   words         with fail: leave kWords as the thread's error words; with shutdown: hand them
//                 to RequestShutdown as its error information
//   unknown       send one part of another kind (SendXpsUnknown) after the XpsDocument
//   hook          call the hook set through TestFilterSetStartHook at the start of StartOperation
//   parthook      call the hook set through TestFilterSetPartHook with every part received
//   newpage       send each page as a new page made with GetNewEmptyPart, with the same markup,
//                 ticket and related parts
//   reusename     ask GetNewEmptyPart for a page under the name of the page received; log
//                 "NewEmptyPart <hex>" with its answer
//
// With an XPS output it passes every part on; with a byte output it writes each page's markup
// followed by FlushData. Every StartOperation that returns adds one to the count
// TestFilterReturnedCount() exports.
#pragma once

#include "com/Unknwn.h"
#include "xps/filterpipeline.h"

constexpr CLSID CLSID_TestFilterA = {0x6A4B1E30, 0x51F2, 0x4C0E, {0x9B, 0x8D, 0x21, 0x7A, 0x10, 0xC3, 0x4E, 0x01}};
constexpr CLSID CLSID_TestFilterB = {0x6A4B1E30, 0x51F2, 0x4C0E, {0x9B, 0x8D, 0x21, 0x7A, 0x10, 0xC3, 0x4E, 0x02}};
constexpr CLSID CLSID_TestFilterC = {0x6A4B1E30, 0x51F2, 0x4C0E, {0x9B, 0x8D, 0x21, 0x7A, 0x10, 0xC3, 0x4E, 0x03}};

// The words a failing test filter gives ("words").
constexpr char kWords[] = "what the test filter found";

// Exports of the plug-in, for the tests.
using TestFilterStartHook = void (*)(IPrintPipelinePropertyBag* bag, char letter);
using TestFilterSetStartHookFn = void (*)(TestFilterStartHook hook);  // "TestFilterSetStartHook"
using TestFilterReturnedCountFn = LONG (*)();                         // "TestFilterReturnedCount"
// Called with every part a filter whose script holds "parthook" receives, before it handles it.
using TestFilterPartHook = void (*)(IUnknown* part, IPrintPipelinePropertyBag* bag, char letter);
using TestFilterSetPartHookFn = void (*)(TestFilterPartHook hook);  // "TestFilterSetPartHook"
