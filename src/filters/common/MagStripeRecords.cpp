#include "filters/common/MagStripeRecords.h"

#include "filters/common/EmbossPropertyBag.h"

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "com/Variant.h"
#include "common/system/HrError.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "win32/WinError.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "xml/msxml6.h"

namespace {

constexpr LONG kSecondaryTrack = 4;

void AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
  CComPtr<IXMLDOMNode> appended;
  THROW_IF_FAILED(parent->appendChild(child, &appended));
}

}  // namespace

std::pair<LONG, LONG> MagStripeTrackRange(LONG selector) {
  switch (selector) {
    case 0:
      return {1, 3};
    case 1:
      return {kSecondaryTrack, kSecondaryTrack};
    default:
      return {1, kSecondaryTrack};
  }
}

BSTR WriteMagStripeXml(const MagStripeTracks& tracks, bool secondary) {
  CComPtr<IXMLDOMDocument2> document;
  THROW_IF_FAILED(document.CoCreateInstance(CLSID_DOMDocument60));
  THROW_IF_FAILED(document->put_preserveWhiteSpace(VARIANT_TRUE));
  CComPtr<IXMLDOMElement> root;
  THROW_IF_FAILED(document->createElement(CComBSTR(u"magstripe"), &root));
  AppendChild(document, root);

  for (const auto& [track, base64] : tracks) {
    if (secondary != (track == kSecondaryTrack)) continue;
    if (!secondary && (track < 1 || track > 3)) continue;
    const LONG number = secondary ? 3 : track;
    CComPtr<IXMLDOMElement> trackElement;
    THROW_IF_FAILED(document->createElement(CComBSTR(u"track"), &trackElement));
    VARIANT numberText;
    VariantInit(&numberText);
    numberText.vt = VT_BSTR;
    numberText.bstrVal = CComBSTR(std::u16string_view(win32::FormatWide(u"%d", static_cast<int>(number)))).Detach();
    const HRESULT hr = trackElement->setAttribute(CComBSTR(u"number"), numberText);
    VariantClear(&numberText);
    THROW_IF_FAILED(hr);
    CComPtr<IXMLDOMElement> data;
    THROW_IF_FAILED(document->createElement(CComBSTR(u"base64Data"), &data));
    CComPtr<IXMLDOMText> text;
    int dropped = 0;
    const std::u16string carried = XmlCarriableText(base64, &dropped);
    if (dropped > 0)
      TRACE_WARNING(u"WriteMagStripeXml: track %d: left out %d characters XML cannot carry", static_cast<int>(track),
                    dropped);
    THROW_IF_FAILED(document->createTextNode(CComBSTR(std::u16string_view(carried)), &text));
    AppendChild(data, text);
    AppendChild(trackElement, data);
    AppendChild(root, trackElement);
  }

  CComBSTR xml;
  THROW_IF_FAILED(document->get_xml(&xml));
  if (xml.Length() == 0) return xml.Detach();
  CComBSTR result(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  result += xml;
  return result.Detach();
}

MagStripeTracks ReadMagStripeTracks(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex) {
  MagStripeTracks tracks;
  for (LONG track = 1; track <= kSecondaryTrack; ++track) {
    CComBSTR key;
    key.Attach(MakeMagStripeKey(jobId, cardIndex, track));
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = bag->GetProperty(key, &value);
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
      VariantClear(&value);
      TRACE_ERROR(u"ReadMagStripeTracks: %s (0x%08X)", key.m_str, static_cast<unsigned>(hr));
      throw hr;
    }
    if (hr == S_OK) {
      if (value.vt == VT_BSTR)
        tracks[track] = value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string();
      else
        TRACE_WARNING(u"ReadMagStripeTracks: %s holds no text (type 0x%04X)", key.m_str, static_cast<unsigned>(value.vt));
    }
    VariantClear(&value);
  }
  return tracks;
}

bool HasMagStripeData(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex, LONG selector) {
  const auto [first, last] = MagStripeTrackRange(selector);
  for (LONG track = first; track <= last; ++track) {
    BSTR key = nullptr;
    try {
      key = MakeMagStripeKey(jobId, cardIndex, track);
    } catch (...) {
      return false;
    }
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = bag->GetProperty(key, &value);
    VariantClear(&value);
    SysFreeString(key);
    if (hr == S_OK) return true;
  }
  return false;
}

BSTR BuildMagStripeXml(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex, bool secondary) {
  return WriteMagStripeXml(ReadMagStripeTracks(bag, jobId, cardIndex), secondary);
}
