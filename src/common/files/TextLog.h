// The two plain-text logs: the driver log, which takes each line as its writer composes it, and
// the USB log, whose lines name the time, the program and the thread. A log is written only when
// its folder already exists; the writers never fail their caller.
#pragma once

#include <ctime>
#include <string>

// Appends the text and a line end to "c:\XPSDriverLog\log.txt".
void WriteLogLine(std::string text);

// Appends to `logFile` a line: time stamp, TAB, program name, TAB, "ThreadID:" and the thread's
// number, TAB, the message.
void WriteUsbLogLine(std::string message, const std::string& logFile);

// The current local time as Mon_Dec_14_11_47_23_PM (usable inside file names); empty when the
// time cannot be formed.
std::string GetLogTimestamp();
// The same stamp for a given local time.
std::string FormatLogTimestamp(const std::tm& localTime);

// The running program's file name without its folder and extension.
std::string GetProgramBaseName();

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string GetCurrentTimeText();
