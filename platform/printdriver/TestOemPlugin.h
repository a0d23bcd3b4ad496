// The test plug-in of the class driver's tests (libvlq07TestOemPlugin.so, "vlq07TestOemPlugin.dll"):
// a user-interface plug-in that records every call in a journal, one line per call, and answers as
// its script says.
//
// Journal lines: "GetInfo <mode>", "PublishDriverInterface", "DevMode <mode>" (CONVERT and MERGE
// add " in=<the input part's size field>"), "CommonUIProp <mode> items=<count>",
// "DocumentPropertySheets <reason>", "DevicePropertySheets <reason>", "PrinterEvent <printer>
// <event> <flags>", "DriverEvent <event> <level>", "UpgradePrinter <level> <printer>".
//
// Script words (one per line): "fail GetInfo", "fail PublishDriverInterface", "fail DevMode",
// "noclass" (DllGetClassObject answers no class), "size <n>" (the devmode part's size),
// "noprovider" (no print-ticket provider), "resolve" (ValidatePrintTicket resolves a conflict),
// "delete <queue> at conversion <n>" (the nth ConvertDevModeToPrintTicket deletes the queue),
// "mxdc <n>" (a document-converter object answering image compression n, journalled as
// "AdjustImageCompression <devmode size> <part size> devmode|none"; without it there is none).
//
// Its print-ticket provider declares kTestPluginNamespace and the feature "TestPluginFeature"
// (options "Fill" and "Plain": byte 20 of its devmode part holds kTestPluginFill or not); it
// journals "BindPrinter <version> printer", "PublishPrintTicketHelperInterface",
// "ConvertDevModeToPrintTicket Orientation=<the helper's answer>", "ConvertPrintTicketToDevMode
// <devmode size> <part size>", "CompletePrintCapabilities", "ValidatePrintTicket".
//
// TestOemPluginSetSheetHook hands the document sheet to a function of the test: it is
// called for every reason in place of the plug-in's own page, with the parameter block of
// CommonUIProp and the class driver's interface, and its result is the plug-in's (TestOemPluginReset
// removes it).
//
// Its devmode part: the header (size, kTestPluginSignature, 1), a DWORD counting merges, a DWORD
// counting conversions, then bytes of kTestPluginFill.
#pragma once

#include "printdriver/PrinterUi.h"
#include "win32/WinTypes.h"

inline constexpr DWORD kTestPluginSignature = 0x54535450;  // "PTST"
inline constexpr DWORD kTestPluginSize = 40;
inline constexpr BYTE kTestPluginFill = 0xA5;
inline constexpr char kTestPluginNamespace[] = "http://schemas.orvanta.example/2026/testplugin";

using TestOemPluginJournalFn = const char* (*)();
using TestOemPluginResetFn = void (*)(const char* script);
using TestOemPluginSheetHook = HRESULT (*)(PPROPSHEETUI_INFO info, POEMCUIPPARAM param, IPrintOemDriverUI* driver,
                                           void* context);
using TestOemPluginSetSheetHookFn = void (*)(TestOemPluginSheetHook hook, void* context);
