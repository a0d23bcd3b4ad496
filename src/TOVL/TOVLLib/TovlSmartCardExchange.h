// The smart-card message exchange of the second protocol generation: one ExchangeMessage on a
// tunnel, followed by ResumeMessage while the printer is still working on the answer, and the
// answer turned into the smart-card response document. The caller holds the connection lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Tovl2Proxy;
struct TOVL__Parameter;
struct TOVL2__MessageData;

// Data up to this size travels inline as Base64 element content; larger data as an attachment.
inline constexpr std::size_t kSmartCardInlineLimit = 0x20000;

// 0 with the document in response; 1 when the printer ignored the message, the answer was empty
// or not for the smart-card tunnel, a request failed, or the printer kept the answer back longer
// than maxSeconds allows (the resumptions end at a deadline). soapError, when given, receives the
// SOAP engine's error number of the last request (0 when it was answered or nothing was sent), so
// that the caller can tell a transport failure from a refusal.
std::uint32_t ExchangeSmartCardMessage(Tovl2Proxy* proxy, const std::string& tunnel, const std::string& type,
                                       std::uint32_t maxSeconds,
                                       const std::vector<std::pair<std::string, std::string>>& parameters,
                                       const std::string& contentType, const std::vector<unsigned char>& data,
                                       std::string* response, int* soapError = nullptr);

// The smart-card response document of an answer's parameters and data (the values XML-escaped).
// hasContent tells whether the answer had a parameter or data.
std::string SmartcardResponseDocument(const std::vector<TOVL__Parameter*>& parameters, const TOVL2__MessageData* data,
                                      bool& hasContent);
