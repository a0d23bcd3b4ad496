// The first filter's input: the parts of an opened spool document in package order, as
// IXpsDocumentProvider gives them. A part used by several pages is one object.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "xps/PartQueue.h"
#include "xps/XpsPackage.h"
#include "xps/filterpipeline.h"

namespace xps {

// `jobTicket`, when given, is the sequence's print ticket in place of the package's own.
IXpsDocumentProvider* CreatePackageProvider(std::shared_ptr<const XpsPackage> package, std::shared_ptr<JobState> job,
                                            std::optional<std::string> jobTicket = std::nullopt);

// The last filter's XPS output written out as a package: the parts it sends (pages with their
// related parts and tickets, documents and the sequence with theirs) become a zip archive that
// `done` receives at CloseSender (with S_OK, or a failure when the parts could not be read).
IXpsDocumentConsumer* CreatePackageWriter(std::shared_ptr<JobState> job,
                                          std::function<HRESULT(std::string&& package)> done);

}  // namespace xps
