/*
 * Runs the PnP utility through a pipe, breaks its output into words and draws the outcome from
 * them. EnableAllAdapterUsingPnpUtil lists devices, picks the words that are printer identifiers
 * and passes each to EnableDevice, which runs the utility again for that one device. Both kinds of
 * run go through RunCommandCaptureOutput, which writes the transcripts, while progress messages go
 * to the common USB log.
 */
#include "DeviceEnabling.h"

#include <cstdio>

#include "PrinterUsbIds.h"
#include "common/files/LogLocations.h"
#include "common/files/TextLog.h"
#include "system/Processes.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

std::string TranscriptFile() { return kUsbLogFolder + GetLogTimestamp() + ".txt"; }

void UsbLog(const std::string& message) { WriteUsbLogLine(message, kUsbLogFile); }

// The identifier is placed between quotes on a command line, so a quote or a space in it could
// change the command; just the listed characters pass.
bool IsSafeInstanceId(const std::string& id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\\' ||
                    c == '&' || c == '_' || c == '#' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

void EnableMatching(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    // Labels and other ordinary words of the listing drop out here; what remains is taken as an
    // identifier as it stands.
    if (!MatchesPrinterUsbId(word.c_str(), word.size())) continue;
    TRACE_VERBOSE("EnableAllAdapterUsingPnpUtil: printer device %s", word.c_str());
    UsbLog("USB Device found: " + word);
    // The result is not used, so a device that cannot be enabled does not stop the others.
    EnableDevice(word);
  }
}

}  // namespace

std::string PnpUtilPath() {
  WCHAR folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // A length of MAX_PATH or more means the buffer was too small; the bare name then leaves finding
  // the program to the search path.
  if (length == 0 || length >= MAX_PATH) return "pnputil.exe";
  return win32::Utf16ToUtf8(std::u16string_view(folder, length)) + "\\pnputil.exe";
}

std::vector<std::string> RunCommandCaptureOutput(std::string command) {
  // The name holds the time, so it is taken once: command and output land in the same file even if
  // the second changes in between.
  const std::string transcript = TranscriptFile();
  WriteUsbLogLine(command, transcript);
  // A windowed program has no console of its own for the piped child to use.
  AllocConsole();
  std::string output;
  FILE* pipe = _popen(command.c_str(), "r");
  if (!pipe) {
    TRACE_ERROR("RunCommandCaptureOutput: cannot run %s", command.c_str());
  } else {
    // A line longer than 1025 characters arrives in several pieces, which the appending joins
    // again.
    char buffer[1027];
    while (std::fgets(buffer, 1026, pipe)) output += buffer;
  }
  FreeConsole();
  TRACE_VERBOSE("RunCommandCaptureOutput: %s", output.c_str());
  WriteUsbLogLine(output, transcript);
  std::vector<std::string> words = Words(output);
  if (pipe) _pclose(pipe);
  return words;
}

int EnableDevice(std::string instanceId) {
  UsbLog("EnableDevice: " + instanceId);
  if (!IsSafeInstanceId(instanceId)) {
    TRACE_ERROR("EnableDevice: refused an instance identifier with unexpected characters");
    return 0;
  }
  const std::vector<std::string> words =
      RunCommandCaptureOutput("\"" + PnpUtilPath() + "\" /enable-device \"" + instanceId + "\"");
  if (words.empty()) return 0;
  std::string text;
  // Joining the words with single spaces lets a phrase such as "is not connected" match even where
  // the output breaks the line or pads it.
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  int result = 0;
  if (text.find("successfully") != std::string::npos) {
    UsbLog("Device enabled successfully: " + instanceId);
    result = 1;
  } else if (text.find("is not connected") != std::string::npos) {
    result = 2;
  } else if (text.find("is already enabled") != std::string::npos) {
    result = 3;
  }
  UsbLog("EnableDevice: " + text);
  TRACE_VERBOSE("EnableDevice: %s", text.c_str());
  return result;
}

void EnableAllAdapterUsingPnpUtil() {
  const std::string pnputil = "\"" + PnpUtilPath() + "\"";
  // This pass is finished before the problem devices are listed, so the second listing already
  // reflects what it enabled.
  EnableMatching(RunCommandCaptureOutput(pnputil + " /enum-devices /disconnected"));
  EnableMatching(RunCommandCaptureOutput(pnputil + " /enum-devices /problem /ids"));
}
