// The toolbox's command line: the run-time's cut after the program name, and its widening.
#include "PrinterToolBox.h"
#include "system/Processes.h"
#include "win32/WideText.h"

std::string_view CutProgramName(std::string_view commandLine) { return sys::CommandLineAfterProgramName(commandLine); }

std::u16string WidenCommandLine(std::string_view commandLine) { return win32::Utf8ToUtf16(commandLine); }
