// A pipeline fixed page turned into an object-model page for the rasterization service: its
// markup and every font, image, colour profile and remote resource dictionary it refers to,
// copied into memory under their part names. Failures are traced and thrown as the HRESULT; no
// partial page is returned.
#pragma once

#include "com/ComPtr.h"
#include "xps/XpsObjectModel.h"
#include "xps/filterpipeline.h"

CComPtr<IXpsOMPage> CreatePageFromFixedPage(IFixedPage* page, IXpsOMObjectFactory* objectFactory,
                                            IOpcFactory* opcFactory);
CComPtr<IXpsOMPartResources> CollectPartResources(IFixedPage* page, IXpsOMObjectFactory* objectFactory,
                                                  IOpcFactory* opcFactory);
CComPtr<IXpsOMFontResource> CreateFontResourceFromPart(IPartFont* part, IXpsOMObjectFactory* objectFactory,
                                                       IOpcFactory* opcFactory);
// Content types "image/jpeg", "image/png", "image/tiff" and "image/vnd.ms-photo" in any case;
// another type is E_INVALIDARG.
CComPtr<IXpsOMImageResource> CreateImageResourceFromPart(IPartImage* part, IXpsOMObjectFactory* objectFactory,
                                                         IOpcFactory* opcFactory);
CComPtr<IXpsOMColorProfileResource> CreateColorProfileResourceFromPart(IPartColorProfile* part,
                                                                       IXpsOMObjectFactory* objectFactory,
                                                                       IOpcFactory* opcFactory);
CComPtr<IXpsOMRemoteDictionaryResource> CreateRemoteDictionaryFromPart(IPartResourceDictionary* part,
                                                                       IXpsOMObjectFactory* objectFactory,
                                                                       IOpcFactory* opcFactory,
                                                                       IXpsOMPartResources* resources);
CComPtr<IOpcPartUri> CreatePartUriForPart(IPartBase* part, IOpcFactory* opcFactory);
// The embedding of a font part from its options and restriction (the table of the font parts).
XPS_FONT_EMBEDDING FontEmbeddingOf(EXpsFontOptions options, EXpsFontRestriction restriction);
