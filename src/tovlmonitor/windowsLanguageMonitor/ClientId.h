// The client id by which the printer's protocol knows this computer: one per print queue, kept as
// "ClientID_1" in the queue's section of the driver's "PrinterSettings.ini". Also the bridge that
// hands a settings document to a print job object.
#pragma once

#include <cstdint>
#include <string>

class IPrintJob;

// With `readFirst`, the stored id when there is one; otherwise (or when none is stored) a new id,
// which is stored.
void GetClientId(const std::u16string& printerName, std::string& clientId, bool readFirst);
// The stored id; `clientId` stays as it was when none is stored.
void ReadClientId(const std::u16string& printerName, std::string& clientId);
void SaveClientId(const std::u16string& printerName, const std::string& clientId);
// A new id: the text form of a new GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty when no
// GUID could be made.
void CreateClientId(std::string& clientId);

// The job's SubmitSettings result; 99 without a job object.
std::uint32_t SendJobSettings(IPrintJob* job, const char* settings, std::int32_t length);
