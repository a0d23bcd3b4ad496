/*
 * Rebuilds a pipeline fixed page in the XPS object model. CreatePageFromFixedPage takes the page's
 * markup and lets CollectPartResources walk the parts, where one function per kind turns a part
 * into a resource from its stream and part name. The resources have to be complete before the
 * markup is parsed, because the factory resolves the markup's references against them. A failed
 * call leaves by a thrown HRESULT, and the smart pointers release what was built so far.
 */
#include "filters/MSRenderer/FixedPageConversion.h"

#include <vector>

#include "com/ComBSTR.h"
#include "filters/common/FilterHelpers.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xps/ErrorInfo.h"

namespace {

// `what` names the failed call in the trace. Success codes other than S_OK pass, since only FAILED
// values throw.
void CheckConversion(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    TRACE_ERROR("%s failed (0x%08X)", what, static_cast<unsigned>(hr));
    throw hr;
  }
}

// Folds only A to Z, which is enough for the ASCII content types compared here: "Image/PNG" equals
// "image/png".
bool SameTextIgnoringCase(const std::u16string& a, const char16_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  // Both texts must end together, otherwise a mere prefix such as "image/pn" would match
  // "image/png".
  return i == a.size() && !b[i];
}

}  // namespace

CComPtr<IOpcPartUri> CreatePartUriForPart(IPartBase* part, IOpcFactory* opcFactory) {
  BSTR uri = nullptr;
  CheckConversion(part->GetUri(&uri), "GetUri");
  CComPtr<IOpcPartUri> name;
  const HRESULT hr = opcFactory->CreatePartUri(uri, &name);
  // Freed before the result is checked, because CheckConversion may throw and nothing else owns
  // the string.
  SysFreeString(uri);
  CheckConversion(hr, "CreatePartUri");
  return name;
}

XPS_FONT_EMBEDDING FontEmbeddingOf(EXpsFontOptions options, EXpsFontRestriction restriction) {
  if (options == Font_Normal) return XPS_FONT_EMBEDDING_NORMAL;
  if (options == Font_Obfusticate &&
      (restriction & (Xps_Restricted_Font_NoEmbedding | Xps_Restricted_Font_PreviewPrint)))
    return XPS_FONT_EMBEDDING_RESTRICTED;
  return XPS_FONT_EMBEDDING_OBFUSCATED;
}

CComPtr<IXpsOMFontResource> CreateFontResourceFromPart(IPartFont* part, IXpsOMObjectFactory* objectFactory,
                                                       IOpcFactory* opcFactory) {
  CComPtr<IStream> stream;
  // Attach takes over the returned stream reference without adding one, so the smart pointer's
  // release is the matching one.
  stream.Attach(GetPartStream(part));
  CComPtr<IOpcPartUri> name = CreatePartUriForPart(part, opcFactory);
  // Stays in force when the part does not offer IPartFont2: such a font counts as installable.
  EXpsFontRestriction restriction = Xps_Restricted_Font_Installable;
  CComPtr<IPartFont2> font2;
  if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&font2))) && font2) {
    const HRESULT hr = font2->GetFontRestriction(&restriction);
    if (FAILED(hr)) {
      // The name only serves the message. If it cannot be read either, it stays empty, and the
      // HRESULT of the restriction query is still the one thrown below. The text has to be set
      // before that throw.
      CComBSTR uri;
      const std::string font = SUCCEEDED(part->GetUri(&uri)) && uri ? win32::Utf16ToUtf8(uri.m_str) : "";
      xps::SetThreadErrorText("the font " + font + " cannot be read: it is no TrueType or OpenType font");
    }
    CheckConversion(hr, "GetFontRestriction");
  }
  BSTR contentType = nullptr;
  EXpsFontOptions options = Font_Normal;
  CheckConversion(part->GetFontProperties(&contentType, &options), "GetFontProperties");
  // Only the options are needed; the content type is the caller's string to free.
  SysFreeString(contentType);
  CComPtr<IXpsOMFontResource> resource;
  CheckConversion(
      objectFactory->CreateFontResource(stream, FontEmbeddingOf(options, restriction), name, FALSE, &resource),
      "CreateFontResource");
  return resource;
}

CComPtr<IXpsOMImageResource> CreateImageResourceFromPart(IPartImage* part, IXpsOMObjectFactory* objectFactory,
                                                         IOpcFactory* opcFactory) {
  CComPtr<IStream> stream;
  stream.Attach(GetPartStream(part));
  CComPtr<IOpcPartUri> name = CreatePartUriForPart(part, opcFactory);
  BSTR contentType = nullptr;
  CheckConversion(part->GetImageProperties(&contentType), "GetImageProperties");
  // Copied so that the BSTR can be freed before the branches below, one of which throws. A null
  // content type becomes an empty text, matches none of the four types and ends as E_INVALIDARG.
  const std::u16string type = contentType ? std::u16string(contentType, SysStringLen(contentType)) : std::u16string();
  SysFreeString(contentType);
  XPS_IMAGE_TYPE imageType;
  // The declared content type alone decides; neither the extension of the part name nor the image
  // bytes are looked at.
  if (SameTextIgnoringCase(type, u"image/jpeg"))
    imageType = XPS_IMAGE_TYPE_JPEG;
  else if (SameTextIgnoringCase(type, u"image/png"))
    imageType = XPS_IMAGE_TYPE_PNG;
  else if (SameTextIgnoringCase(type, u"image/tiff"))
    imageType = XPS_IMAGE_TYPE_TIFF;
  else if (SameTextIgnoringCase(type, u"image/vnd.ms-photo"))
    imageType = XPS_IMAGE_TYPE_WDP;
  else {
    TRACE_ERROR("the image %s has the content type \"%s\", which is not drawn",
                win32::Utf16ToUtf8(xps::PartNameText(name)).c_str(), win32::Utf16ToUtf8(type).c_str());
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  CComPtr<IXpsOMImageResource> resource;
  CheckConversion(objectFactory->CreateImageResource(stream, imageType, name, &resource), "CreateImageResource");
  return resource;
}

CComPtr<IXpsOMColorProfileResource> CreateColorProfileResourceFromPart(IPartColorProfile* part,
                                                                       IXpsOMObjectFactory* objectFactory,
                                                                       IOpcFactory* opcFactory) {
  CComPtr<IStream> stream;
  stream.Attach(GetPartStream(part));
  CComPtr<IOpcPartUri> name = CreatePartUriForPart(part, opcFactory);
  CComPtr<IXpsOMColorProfileResource> resource;
  CheckConversion(objectFactory->CreateColorProfileResource(stream, name, &resource), "CreateColorProfileResource");
  return resource;
}

// A remote dictionary is markup with references of its own, which the factory resolves against
// `resources`. The caller must have added the fonts, images and profiles before this call.
CComPtr<IXpsOMRemoteDictionaryResource> CreateRemoteDictionaryFromPart(IPartResourceDictionary* part,
                                                                       IXpsOMObjectFactory* objectFactory,
                                                                       IOpcFactory* opcFactory,
                                                                       IXpsOMPartResources* resources) {
  CComPtr<IStream> stream;
  stream.Attach(GetPartStream(part));
  CComPtr<IOpcPartUri> name = CreatePartUriForPart(part, opcFactory);
  CComPtr<IXpsOMRemoteDictionaryResource> resource;
  CheckConversion(objectFactory->CreateRemoteDictionaryResourceFromStream(stream, name, resources, &resource),
                  "CreateRemoteDictionaryResourceFromStream");
  return resource;
}

CComPtr<IXpsOMPartResources> CollectPartResources(IFixedPage* page, IXpsOMObjectFactory* objectFactory,
                                                  IOpcFactory* opcFactory) {
  CComPtr<IXpsOMPartResources> resources;
  CheckConversion(objectFactory->CreatePartResources(&resources), "CreatePartResources");
  CComPtr<IXpsOMFontResourceCollection> fonts;
  CComPtr<IXpsOMImageResourceCollection> images;
  CComPtr<IXpsOMColorProfileResourceCollection> profiles;
  CComPtr<IXpsOMRemoteDictionaryResourceCollection> dictionaries;
  // The four collections belong to `resources`, so what is appended to them below is part of the
  // returned object.
  CheckConversion(resources->GetFontResources(&fonts), "GetFontResources");
  CheckConversion(resources->GetImageResources(&images), "GetImageResources");
  CheckConversion(resources->GetColorProfileResources(&profiles), "GetColorProfileResources");
  CheckConversion(resources->GetRemoteDictionaryResources(&dictionaries), "GetRemoteDictionaryResources");

  CComPtr<IXpsPartIterator> parts;
  CheckConversion(page->GetXpsPartIterator(&parts), "GetXpsPartIterator");
  // Dictionaries come after the walk, when every font, image and profile is known.
  std::vector<CComPtr<IPartResourceDictionary>> kept;
  for (; !parts->IsDone(); parts->Next()) {
    BSTR uri = nullptr;
    CComPtr<IUnknown> part;
    CheckConversion(parts->Current(&uri, &part), "Current");
    // The name is not used here, as each Create function asks its part for it again.
    SysFreeString(uri);
    CComPtr<IPartFont> font;
    CComPtr<IPartImage> image;
    CComPtr<IPartColorProfile> profile;
    CComPtr<IPartResourceDictionary> dictionary;
    // The first interface that answers decides the kind, so a part is added once at most. A part
    // of none of the four kinds is passed over without an error.
    if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&font))) && font) {
      CheckConversion(fonts->Append(CreateFontResourceFromPart(font, objectFactory, opcFactory)), "Append of a font");
    } else if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&image))) && image) {
      CheckConversion(images->Append(CreateImageResourceFromPart(image, objectFactory, opcFactory)),
                      "Append of an image");
    } else if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&profile))) && profile) {
      CheckConversion(profiles->Append(CreateColorProfileResourceFromPart(profile, objectFactory, opcFactory)),
                      "Append of a colour profile");
    } else if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&dictionary))) && dictionary) {
      kept.push_back(dictionary);
    }
  }
  // Dictionaries are appended in walk order, so each one is parsed with the dictionaries before it
  // already in `resources`.
  for (auto& dictionary : kept)
    CheckConversion(
        dictionaries->Append(CreateRemoteDictionaryFromPart(dictionary, objectFactory, opcFactory, resources)),
        "Append of a dictionary");
  return resources;
}

CComPtr<IXpsOMPage> CreatePageFromFixedPage(IFixedPage* page, IXpsOMObjectFactory* objectFactory,
                                            IOpcFactory* opcFactory) {
  CComPtr<IStream> markup;
  markup.Attach(GetPartStream(page));
  CComPtr<IOpcPartUri> name = CreatePartUriForPart(page, opcFactory);
  CComPtr<IXpsOMPartResources> resources = CollectPartResources(page, objectFactory, opcFactory);
  CComPtr<IXpsOMPage> result;
  // The page is parsed here, after its resources were collected. FALSE asks the factory not to
  // reuse objects.
  CheckConversion(objectFactory->CreatePageFromStream(markup, name, resources, FALSE, &result), "CreatePageFromStream");
  return result;
}
