// Print tickets and capabilities of a queue of the class driver: the description's features move
// between a devmode and a ticket by scope (job: every feature; document: document and page
// features; page: page features), then the plug-in's print-ticket provider adds its own. Every
// ticket declares the description's namespaces and the provider's.
//
// A ticket must be well-formed XML of at most 4 MiB without a document type declaration, whose
// root is the framework's "PrintTicket"; otherwise E_PRINTTICKET_FORMAT with a text that says
// why and where. Unknown features are ignored.
#pragma once

#include <string>
#include <vector>

#include "printdriver/DriverDescription.h"
#include "printdriver/PluginHost.h"

namespace printdriver {

enum class TicketScope { kPage = 0, kDocument = 1, kJob = 2 };

inline constexpr std::size_t kMaxTicketBytes = 4u << 20;
inline constexpr HRESULT kTicketFormatError = static_cast<HRESULT>(0x80040003);

// The devmode (checked: dmSize, dmDriverExtra within the bytes) as a ticket of the scope.
// E_INVALIDARG with `error` naming the field for a bad devmode.
HRESULT DevModeToTicket(const DriverDescription& description, PluginHost& plugin, const BYTE* devmode, std::size_t size,
                        TicketScope scope, std::string& ticket, std::string& error);

// The ticket's features of the scope over `devmode` (one of ours): an option the description
// lacks, or a parameter out of range, keeps the devmode's value. The devmode is untouched on a
// failure.
HRESULT TicketToDevMode(const DriverDescription& description, PluginHost& plugin, const std::string& ticket,
                        TicketScope scope, std::vector<BYTE>& devmode, std::string& error);

// The printer's capabilities: every feature with its options (or a parameter's range), then the
// provider's CompletePrintCapabilities with the ticket (empty: the default devmode's).
HRESULT PrintCapabilities(const DriverDescription& description, PluginHost& plugin, const std::string& ticket,
                          std::string& capabilities, std::string& error);

// Validates a ticket in place: an option the description lacks, or a parameter out of range,
// becomes the default (S_CONFLICT_RESOLVED); then the provider's ValidatePrintTicket.
// S_NO_CONFLICT or S_CONFLICT_RESOLVED.
HRESULT ValidateTicket(const DriverDescription& description, PluginHost& plugin, std::string& ticket,
                       std::string& error);

}  // namespace printdriver
