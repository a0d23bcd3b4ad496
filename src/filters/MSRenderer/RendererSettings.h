// The renderer's job, document and page settings, read from the merged print tickets of the job,
// and the card's escape records that page preparation leaves in the property bag.
//
// The job settings are read once, when the document sequence arrives; page preparation writes
// the hopper, impresser, laminator and retransfer records later (per card, or per job while it
// parses a page), so they are applied over the ticket's values when each card is emitted
// (ApplyCardEscapeRecords).
//
// A missing merged ticket, a failing seek or load, or a ticket the DOM document does not accept is
// traced and thrown as a plain integer HRESULT: it ends the job. A feature that cannot be read
// gives the default of its setting, with a warning trace.
#pragma once

#include <memory>

#include "filters/MSRenderer/RendererJobSettings.h"
#include "filters/common/FilterPrintTickets.h"
#include "filters/common/PrinterSupplyAndOptions.h"

// The renderer's tickets of the job: the per-user ticket of "PerUserPrintTicket", the provider of
// "PrinterName" under "UserSecurityToken", a new DOM document, and the bag.
std::shared_ptr<FilterPrintTickets> CreateFilterPrintTickets(IPrintPipelinePropertyBag* bag);

// From the merged job ticket and the printer's options; the job's image-origin records.
RendererJobSettings ReadRendererJobSettings(FilterPrintTickets& tickets, const PrinterOptionsSummary& summary,
                                            LONG jobId);
RendererDocumentSettings ReadRendererDocumentSettings(FilterPrintTickets& tickets);
RendererPageSettings ReadRendererPageSettings(FilterPrintTickets& tickets);

// The settings of one card: the job's "InputHopperEscape" record and the card's laminator
// impresser, impresser, laminator and retransfer-pass records over the ticket's values (each only
// where the printer has the module, as the ticket's reading).
RendererJobSettings ApplyCardEscapeRecords(const RendererJobSettings& ticketSettings,
                                           const PrinterOptionsSummary& summary, IPrintPipelinePropertyBag* bag,
                                           LONG jobId, LONG cardIndex);

// The passes of a retransfer side value: 1 gives 2, 2 gives 3, anything else 1.
LONG RetransferPassCount(LONG value);
