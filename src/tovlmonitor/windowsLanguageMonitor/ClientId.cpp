/*
 * Keeps one client id per print queue in the printer settings file, with the queue name as
 * section, and passes settings documents to a print job. GetClientId ties the steps together: read
 * the stored id, or else create one and save it, so that a later read finds the same id.
 */
#include "ClientId.h"

#include "IPrintJob.h"
#include "com/ComBase.h"
#include "common/files/ConfigFile.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {
const std::u16string kClientIdKey = u"ClientID_1";
}

void GetClientId(const std::u16string& printerName, std::string& clientId, bool readFirst) {
  if (readFirst) {
    ReadClientId(printerName, clientId);
    // An id the caller left in clientId also ends the search here, since ReadClientId does not
    // clear it; pass an empty string to have a missing id made.
    if (!clientId.empty()) return;
  }
  TRACE_ERROR(u"GetClientId: making a new client id for %s", printerName.c_str());
  CreateClientId(clientId);
  SaveClientId(printerName, clientId);
}

void ReadClientId(const std::u16string& printerName, std::string& clientId) {
  std::u16string value;
  ReadIniString(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), printerName, kClientIdKey, value);
  if (value.empty()) {
    TRACE_INFO(u"ReadClientId: no client id stored for %s", printerName.c_str());
    return;
  }
  clientId = win32::Utf16ToUtf8(value);
}

void SaveClientId(const std::u16string& printerName, const std::string& clientId) {
  WriteIniString(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), printerName, kClientIdKey,
                 win32::Utf8ToUtf16(clientId));
}

void CreateClientId(std::string& clientId) {
  clientId.clear();
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return;
  WCHAR text[255] = {};
  const int length = StringFromGUID2(guid, text, 255);
  if (length <= 0) return;
  // The returned length includes the terminating zero, which the second condition keeps out of the
  // id. GUID text is plain ASCII, so cutting each character to its low byte loses nothing.
  for (int i = 0; i < length && text[i]; ++i) clientId.push_back(static_cast<char>(text[i] & 0xFF));
}

std::uint32_t SendJobSettings(IPrintJob* job, const char* settings, std::int32_t length) {
  TRACE_VERBOSE("SendJobSettings: %d bytes", length);
  if (!job) {
    TRACE_ERROR("SendJobSettings: no print job object FAILURE");
    return 99;
  }
  const std::uint32_t result = job->SubmitSettings(settings, length);
  if (result == 0) {
    TRACE_INFO("SendJobSettings: SUCCESS");
  } else {
    TRACE_ERROR("SendJobSettings: FAILURE (%u)", result);
  }
  return result;
}
