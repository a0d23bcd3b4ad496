/*
 * Carries the five colour-adjustment values between a devmode's private part and a print ticket,
 * and adds the matching features to the print capabilities. Both conversions pass through a local
 * ColorAdjustmentSettings: the base class fixes the order of the steps, and the derived class does
 * the reading and writing. Towards the devmode, the devmode is read first, the ticket's values
 * then replace what was read, and the result is written back. Towards the ticket, one read and one
 * write are enough. The derived steps turn a CXDException into its HRESULT.
 */
#include "ui/ColorAdjustmentDevModePrintTicketConverter.h"

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "filters/common/framework/CXDException.h"
#include "trace/Trace.h"
#include "ui/UiProperties.h"
#include "ui/pchndlr.h"

namespace {

// Pairs a feature's name with the member that holds its value, so one loop can serve all five
// values and reading and writing cannot drift apart.
struct Field {
  const char* feature;
  LONG ColorAdjustmentSettings::*value;
};

// The order in which the fields are read and written.
constexpr Field kFields[] = {
    {"JobColorAdjustmentBrightness", &ColorAdjustmentSettings::_brightness},
    {"JobColorAdjustmentContrast", &ColorAdjustmentSettings::_contrast},
    {"JobColorAdjustmentRed", &ColorAdjustmentSettings::_R},
    {"JobColorAdjustmentGreen", &ColorAdjustmentSettings::_G},
    {"JobColorAdjustmentBlue", &ColorAdjustmentSettings::_B},
};

// A devmode of exactly the minimum size passes; a private part of size 0 does not.
bool SizesValid(ULONG devModeSize, ULONG privateSize) { return devModeSize >= kMinimumDevModeSize && privateSize != 0; }

// A ticket document that holds no root element did not parse.
HRESULT CheckTicket(IXMLDOMDocument2* ticket) {
  // A document without a root yields S_FALSE and a null element, which FAILED does not catch, so
  // the pointer is tested too.
  CComPtr<IXMLDOMElement> root;
  if (FAILED(ticket->get_documentElement(&root)) || !root) return HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR);
  return S_OK;
}

}  // namespace

IDevModePrintTicketConverter::~IDevModePrintTicketConverter() {
  if (_helper) _helper->Release();
}

HRESULT IDevModePrintTicketConverter::ConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG devModeSize,
                                                                  PDEVMODEW devMode, ULONG privateSize,
                                                                  PVOID privatePart) {
  if (!devMode || !privatePart || !ticket) return E_POINTER;
  if (!SizesValid(devModeSize, privateSize)) return E_INVALIDARG;
  ColorAdjustmentSettings settings{};
  // The order matters: a devmode or a ticket that cannot be read ends the conversion before
  // anything is written, so the caller's devmode stays as it was.
  HRESULT hr = ReadDevModeSettings(devMode, devModeSize, privatePart, privateSize, &settings);
  if (SUCCEEDED(hr)) hr = ReadPrintTicketSettings(ticket, &settings);
  if (SUCCEEDED(hr)) hr = WriteDevModeSettings(&settings, devMode, devModeSize, privatePart, privateSize);
  return hr;
}

HRESULT IDevModePrintTicketConverter::ConvertDevModeToPrintTicket(ULONG devModeSize, PDEVMODEW devMode,
                                                                  ULONG privateSize, PVOID privatePart,
                                                                  IXMLDOMDocument2* ticket) {
  // Null pointers are left to the two steps below, which return E_POINTER. With both a null
  // pointer and a bad size the caller gets E_INVALIDARG here, but E_POINTER from the opposite
  // conversion.
  if (!SizesValid(devModeSize, privateSize)) return E_INVALIDARG;
  ColorAdjustmentSettings settings{};
  HRESULT hr = ReadDevModeSettings(devMode, devModeSize, privatePart, privateSize, &settings);
  if (SUCCEEDED(hr)) hr = WritePrintTicketSettings(&settings, ticket);
  return hr;
}

HRESULT IDevModePrintTicketConverter::PublishPrintTicketHelperInterface(IUnknown* helper) {
  if (!helper) return E_POINTER;
  IPrintCoreHelperUni* core = nullptr;
  // The reference gained here passes to _helper, and the destructor gives it back. The former
  // helper is released after the query has succeeded, so a failure keeps it, and publishing the
  // same object twice does no harm.
  const HRESULT hr = helper->QueryInterface(IID_IPrintCoreHelperUni, reinterpret_cast<void**>(&core));
  if (FAILED(hr)) return hr;
  if (_helper) _helper->Release();
  _helper = core;
  return S_OK;
}

HRESULT IDevModePrintTicketConverter::ValidatePrintTicket(IXMLDOMDocument2* ticket) {
  // Looks at nothing in the ticket: any ticket is reported as free of conflicts.
  return ticket ? S_NO_CONFLICT : E_POINTER;
}

HRESULT CColorAdjustmentDevModePrintTicketConverter::CompletePrintCapabilities(IXMLDOMDocument2*,
                                                                               IXMLDOMDocument2* capabilities) {
  if (!capabilities) return E_POINTER;
  try {
    CPrintCapabilitiesHandler handler(capabilities);
    const HRESULT hr = handler.AddColorAdjustmentFeatures();
    // Failing to add the features is traced and still answered with S_OK, so the capabilities are
    // not lost over it. An error goes back for a null document or a CXDException.
    if (FAILED(hr))
      TRACE_WARNING("CompletePrintCapabilities: the colour features failed: 0x%08X", static_cast<unsigned>(hr));
    return S_OK;
  } catch (const CXDException& e) {
    return e.Hr();
  }
}

HRESULT CColorAdjustmentDevModePrintTicketConverter::ReadDevModeSettings(PDEVMODEW devMode, ULONG devModeSize,
                                                                         PVOID privatePart, ULONG privateSize,
                                                                         ColorAdjustmentSettings* settings) {
  if (!devMode || !privatePart || !settings) return E_POINTER;
  if (!SizesValid(devModeSize, privateSize)) return E_INVALIDARG;
  try {
    // The model works on the caller's private part through this pointer, so the block must outlive
    // it.
    CUiProperties model(static_cast<POEM_DMEXTRAHEADER>(privatePart), _printer, _pooled);
    for (const Field& f : kFields) {
      // The member pointer selects the target: for "JobColorAdjustmentRed" the value lands in _R.
      // The first failure ends the loop, with the fields before it already filled in.
      const HRESULT hr = model.GetFeatureValue(f.feature, &(settings->*f.value), sizeof(LONG));
      if (FAILED(hr)) {
        TRACE_ERROR("ReadDevModeSettings: %s: 0x%08X", f.feature, static_cast<unsigned>(hr));
        return hr;
      }
    }
    return S_OK;
  } catch (const CXDException& e) {
    return e.Hr();
  }
}

HRESULT CColorAdjustmentDevModePrintTicketConverter::ReadPrintTicketSettings(IXMLDOMDocument2* ticket,
                                                                             ColorAdjustmentSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  try {
    HRESULT hr = CheckTicket(ticket);
    // Read into a local copy, so a failure leaves the caller's settings untouched; on success the
    // whole struct is replaced.
    ColorAdjustmentSettings read{};
    if (SUCCEEDED(hr)) {
      PrintTicketHandler handler(ticket);
      hr = ReadColorAdjustment(&handler, &read);
    }
    if (FAILED(hr)) {
      TRACE_ERROR("ReadPrintTicketSettings: 0x%08X", static_cast<unsigned>(hr));
      return hr;
    }
    *settings = read;
    return S_OK;
  } catch (const CXDException& e) {
    return e.Hr();
  }
}

HRESULT CColorAdjustmentDevModePrintTicketConverter::WriteDevModeSettings(const ColorAdjustmentSettings* settings,
                                                                          PDEVMODEW devMode, ULONG devModeSize,
                                                                          PVOID privatePart, ULONG privateSize) {
  if (!devMode || !privatePart || !settings) return E_POINTER;
  if (!SizesValid(devModeSize, privateSize)) return E_INVALIDARG;
  try {
    CUiProperties model(static_cast<POEM_DMEXTRAHEADER>(privatePart), _printer, _pooled);
    for (const Field& f : kFields) {
      // Stops at the first feature that is refused. If that is red, brightness and contrast have
      // already been handed to the model, and green and blue have not.
      const HRESULT hr = model.SetFeatureValue(f.feature, &(settings->*f.value), sizeof(LONG));
      if (FAILED(hr)) {
        TRACE_ERROR("WriteDevModeSettings: %s: 0x%08X", f.feature, static_cast<unsigned>(hr));
        return hr;
      }
    }
    return S_OK;
  } catch (const CXDException& e) {
    return e.Hr();
  }
}

HRESULT CColorAdjustmentDevModePrintTicketConverter::WritePrintTicketSettings(const ColorAdjustmentSettings* settings,
                                                                              IXMLDOMDocument2* ticket) {
  if (!ticket) return E_POINTER;
  if (!settings) return E_POINTER;
  try {
    // A ticket that did not parse is reported; the writing's own outcome is only traced.
    HRESULT hr = CheckTicket(ticket);
    if (FAILED(hr)) return hr;
    PrintTicketHandler handler(ticket);
    // A failure here still ends in S_OK, so callers cannot tell from the result whether the colour
    // values reached the ticket; the trace has the code.
    hr = WriteColorAdjustment(&handler, settings);
    if (FAILED(hr)) TRACE_WARNING("WritePrintTicketSettings: 0x%08X", static_cast<unsigned>(hr));
    return S_OK;
  } catch (const CXDException& e) {
    return e.Hr();
  }
}
