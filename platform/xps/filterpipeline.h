// The XPS print filter pipeline as its filters see it: the filter, the inter-filter communicator,
// the job's property bag, the manager control, the XPS document provider and consumer, the XPS
// parts, and the read and write streams between filters.
//
// A filter gets from the host (PipelineHost.h) a communicator whose RequestReader gives its input
// (an IXpsDocumentProvider or an IPrintReadStream) and whose RequestWriter gives its output (an
// IXpsDocumentConsumer or an IPrintWriteStream), as the pipeline configuration names them.
#pragma once

#include "com/ComBase.h"
#include "com/OleAuto.h"
#include "com/Stream.h"
#include "com/Unknwn.h"
#include "com/Variant.h"
#include "win32/WinError.h"

VLQ07_DECLARE_IID(IPrintPipelineFilter, 0xCDB62FC0, 0x8BED, 0x434E, 0x86, 0xFB, 0xA2, 0xCA, 0xE5, 0x5F, 0x19, 0xEA);
VLQ07_DECLARE_IID(IInterFilterCommunicator, 0x4DAF1E69, 0x81FD, 0x462D, 0x94, 0x0F, 0x8C, 0xD3, 0xDD, 0xF5, 0x6F, 0xCA);
VLQ07_DECLARE_IID(IPrintPipelinePropertyBag, 0x8B8C99DC, 0x7892, 0x4A95, 0x8A, 0x04, 0x57, 0x42, 0x2E, 0x9F, 0xBB,
                  0x47);
VLQ07_DECLARE_IID(IPrintPipelineManagerControl, 0xAA3E4910, 0x5889, 0x4681, 0x91, 0xEF, 0x82, 0x3A, 0xD4, 0xED, 0x4E,
                  0x44);
VLQ07_DECLARE_IID(IImgErrorInfo, 0x2BCE4ECE, 0xD30E, 0x445A, 0x9B, 0x55, 0x2A, 0x8B, 0x8E, 0x15, 0x6F, 0x01);
VLQ07_DECLARE_IID(IXpsDocumentProvider, 0xB8CF8530, 0x5562, 0x47C4, 0xAB, 0x67, 0xB1, 0xF6, 0x9E, 0xCF, 0x96, 0x1E);
VLQ07_DECLARE_IID(IXpsDocumentConsumer, 0x4368D8A2, 0x4181, 0x4A9F, 0xB2, 0x95, 0x3D, 0x9A, 0x38, 0xBB, 0x9B, 0xA0);
VLQ07_DECLARE_IID(IPrintReadStream, 0x4D47A67C, 0x66CC, 0x4430, 0x85, 0x0E, 0xDA, 0xF4, 0x66, 0xFE, 0x5B, 0xC4);
VLQ07_DECLARE_IID(IPrintWriteStream, 0x65BB7F1B, 0x371E, 0x4571, 0x8A, 0xC7, 0x91, 0x2F, 0x51, 0x0B, 0x1A, 0x38);
VLQ07_DECLARE_IID(IPrintWriteStreamFlush, 0x07D11FF8, 0x1753, 0x4873, 0xB7, 0x49, 0x6C, 0xDA, 0xF0, 0x68, 0xE4, 0xC3);
VLQ07_DECLARE_IID(IPrintReadStreamFactory, 0xACB971E3, 0xDF8D, 0x4FC2, 0xBE, 0xE6, 0x0E, 0x11, 0xB8, 0x56, 0x4D, 0x9D);
VLQ07_DECLARE_IID(IPartBase, 0x36D51E28, 0x369E, 0x43BA, 0xA6, 0x66, 0x95, 0x40, 0xC6, 0x2C, 0x3F, 0x58);
VLQ07_DECLARE_IID(IXpsDocument, 0xE8D907DB, 0x62A9, 0x4A95, 0xAB, 0xE7, 0xE0, 0x17, 0x63, 0xDD, 0xFA, 0x08);
VLQ07_DECLARE_IID(IFixedDocumentSequence, 0x8028D181, 0x2C32, 0x4249, 0x8F, 0x2E, 0x97, 0x4C, 0x5D, 0x2D, 0xBB, 0x15);
VLQ07_DECLARE_IID(IFixedDocument, 0xF222CA9F, 0x9968, 0x4DB9, 0x81, 0xBD, 0xAB, 0xAE, 0xBF, 0x15, 0xF9, 0x3F);
VLQ07_DECLARE_IID(IFixedPage, 0x3D9F6448, 0x7E95, 0x4CB5, 0x94, 0xFB, 0x01, 0x80, 0xC2, 0x88, 0x3A, 0x57);
VLQ07_DECLARE_IID(IPartFont, 0xE07FE0AB, 0x1124, 0x43D0, 0xA8, 0x65, 0xE8, 0xFF, 0xB6, 0xA3, 0xEA, 0x82);
VLQ07_DECLARE_IID(IPartFont2, 0x511E025F, 0xD6CB, 0x43BE, 0xBF, 0x65, 0x63, 0xFE, 0x88, 0x51, 0x5A, 0x39);
VLQ07_DECLARE_IID(IPartImage, 0x725F2E3C, 0x401A, 0x4705, 0x9D, 0xE0, 0xFE, 0x6F, 0x13, 0x53, 0xB8, 0x7F);
VLQ07_DECLARE_IID(IPartColorProfile, 0x63CCA95B, 0x7D18, 0x4762, 0xB1, 0x5E, 0x98, 0x65, 0x8A, 0x74, 0xE3, 0x76);
VLQ07_DECLARE_IID(IPartResourceDictionary, 0x16CFCE6D, 0x9D10, 0x4E7E, 0xAC, 0x6E, 0x10, 0x2E, 0x1A, 0x5A, 0x06, 0xA1);
VLQ07_DECLARE_IID(IPartPrintTicket, 0x4A0F50F6, 0xF9A2, 0x41F0, 0x99, 0xE7, 0x5A, 0xE9, 0x55, 0xBE, 0x8E, 0x9E);
VLQ07_DECLARE_IID(IXpsPartIterator, 0x0021D3CD, 0xAF6F, 0x42AB, 0x95, 0x99, 0x0E, 0x12, 0x81, 0xB2, 0x8D, 0xE3);

struct IImgErrorInfo : IUnknown {
  STDMETHOD(GetDescription)(BSTR* description) PURE;

 protected:
  ~IImgErrorInfo() = default;
};

struct IPrintReadStream : IUnknown {
  // dwOrigin is one of STREAM_SEEK_SET, STREAM_SEEK_CUR, STREAM_SEEK_END.
  STDMETHOD(Seek)(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition) PURE;
  // Reads up to cbRequested bytes. *pbEndOfFile becomes TRUE when the stream has no more bytes;
  // a stream fed by an earlier filter blocks until bytes come or that filter closes it.
  STDMETHOD(ReadBytes)(void* pvBuffer, ULONG cbRequested, ULONG* pcbRead, BOOL* pbEndOfFile) PURE;

 protected:
  ~IPrintReadStream() = default;
};

struct IPrintWriteStream : IUnknown {
  STDMETHOD(WriteBytes)(const void* pvBuffer, ULONG cbBuffer, ULONG* pcbWritten) PURE;
  // Ends the stream: no further write is accepted.
  STDMETHOD_(void, Close)() PURE;

 protected:
  ~IPrintWriteStream() = default;
};

struct IPrintWriteStreamFlush : IUnknown {
  // Hands on what has been written so far (a mark between records of the byte stream).
  STDMETHOD(FlushData)() PURE;

 protected:
  ~IPrintWriteStreamFlush() = default;
};

struct IPrintReadStreamFactory : IUnknown {
  STDMETHOD(GetStream)(IPrintReadStream** ppStream) PURE;

 protected:
  ~IPrintReadStreamFactory() = default;
};

struct IPrintPipelinePropertyBag : IUnknown {
  // E_INVALIDARG when the name is taken (or null); the value is copied.
  STDMETHOD(AddProperty)(const WCHAR* pszName, const VARIANT* pVar) PURE;
  // A copy of the value into a VARIANT the caller initialised and clears;
  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a name the bag does not hold.
  STDMETHOD(GetProperty)(const WCHAR* pszName, VARIANT* pVar) PURE;
  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a name the bag does not hold (nothing changes).
  STDMETHOD(DeleteProperty)(const WCHAR* pszName) PURE;

 protected:
  ~IPrintPipelinePropertyBag() = default;
};

struct IPrintPipelineManagerControl : IUnknown {
  // The calling filter asks the host to end the job with the given reason.
  STDMETHOD(RequestShutdown)(HRESULT hrReason, IImgErrorInfo* pReason) PURE;
  // The calling filter has finished its work.
  STDMETHOD(FilterFinished)() PURE;

 protected:
  ~IPrintPipelineManagerControl() = default;
};

struct IInterFilterCommunicator : IUnknown {
  STDMETHOD(RequestReader)(void** ppIReader) PURE;
  STDMETHOD(RequestWriter)(void** ppIWriter) PURE;

 protected:
  ~IInterFilterCommunicator() = default;
};

struct IPrintPipelineFilter : IUnknown {
  STDMETHOD(InitializeFilter)
  (IInterFilterCommunicator* pINegotiation, IPrintPipelinePropertyBag* pIPropertyBag,
   IPrintPipelineManagerControl* pIPipelineControl) PURE;
  // May come from another thread while StartOperation runs.
  STDMETHOD(ShutdownOperation)() PURE;
  STDMETHOD(StartOperation)() PURE;

 protected:
  ~IPrintPipelineFilter() = default;
};

// XPS parts.

enum EXpsCompressionOptions {
  Compression_NotCompressed = 0,
  Compression_Normal = 1,
  Compression_Small = 2,
  Compression_Fast = 3,
};

enum EXpsFontOptions {
  Font_Normal = 0,
  Font_Obfusticate = 1,
};

// The embedding permissions of a font (the OpenType OS/2 fsType bits 1 to 3).
enum EXpsFontRestriction {
  Xps_Restricted_Font_Installable = 0,
  Xps_Restricted_Font_NoEmbedding = 0x0002,
  Xps_Restricted_Font_PreviewPrint = 0x0004,
  Xps_Restricted_Font_Editable = 0x0008,
};

// What every part answers: its name and its content.
struct IPartBase : IUnknown {
  STDMETHOD(GetUri)(BSTR* uri) PURE;
  // A new read stream over the part's content, from its start. A part whose stored data is damaged
  // fails here with the error of the package reader.
  STDMETHOD(GetStream)(IPrintReadStream** ppStream) PURE;
  STDMETHOD(GetPartCompression)(EXpsCompressionOptions* pCompression) PURE;
  STDMETHOD(SetPartCompression)(EXpsCompressionOptions compression) PURE;

 protected:
  ~IPartBase() = default;
};

struct IPartPrintTicket : IPartBase {
 protected:
  ~IPartPrintTicket() = default;
};

struct IPartColorProfile : IPartBase {
 protected:
  ~IPartColorProfile() = default;
};

struct IPartResourceDictionary : IPartBase {
 protected:
  ~IPartResourceDictionary() = default;
};

struct IPartFont : IPartBase {
  STDMETHOD(GetFontProperties)(BSTR* pContentType, EXpsFontOptions* pFontOptions) PURE;
  STDMETHOD(SetFontContent)(BSTR pContentType) PURE;
  STDMETHOD(SetFontOptions)(EXpsFontOptions options) PURE;

 protected:
  ~IPartFont() = default;
};

struct IPartFont2 : IPartFont {
  STDMETHOD(GetFontRestriction)(EXpsFontRestriction* pRestriction) PURE;

 protected:
  ~IPartFont2() = default;
};

struct IPartImage : IPartBase {
  STDMETHOD(GetImageProperties)(BSTR* pContentType) PURE;
  STDMETHOD(SetImageContent)(BSTR pContentType) PURE;

 protected:
  ~IPartImage() = default;
};

// The parts a page refers to, in the order of its relationships.
struct IXpsPartIterator : IUnknown {
  STDMETHOD_(void, Reset)() PURE;
  // The current part's name and the part (IUnknown of an IPartFont, IPartImage, ...).
  STDMETHOD(Current)(BSTR* pUri, IUnknown** ppXpsPart) PURE;
  STDMETHOD_(BOOL, IsDone)() PURE;
  STDMETHOD_(void, Next)() PURE;

 protected:
  ~IXpsPartIterator() = default;
};

struct IXpsDocument : IUnknown {
  STDMETHOD(GetUri)(BSTR* uri) PURE;
  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the part has no ticket.
  STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) PURE;
  STDMETHOD(SetPrintTicket)(IPartPrintTicket* pPrintTicket) PURE;

 protected:
  ~IXpsDocument() = default;
};

struct IFixedDocumentSequence : IUnknown {
  STDMETHOD(GetUri)(BSTR* uri) PURE;
  STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) PURE;
  STDMETHOD(SetPrintTicket)(IPartPrintTicket* pPrintTicket) PURE;

 protected:
  ~IFixedDocumentSequence() = default;
};

struct IFixedDocument : IUnknown {
  STDMETHOD(GetUri)(BSTR* uri) PURE;
  STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) PURE;
  STDMETHOD(SetPrintTicket)(IPartPrintTicket* pPrintTicket) PURE;

 protected:
  ~IFixedDocument() = default;
};

struct IFixedPage : IPartBase {
  STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) PURE;
  // The related part of that name (a font, image, colour profile or dictionary of the page).
  STDMETHOD(GetPagePart)(const WCHAR* uri, IUnknown** ppUnk) PURE;
  // A stream for new page markup. The content the page shows (GetStream) stays the content last
  // closed until this stream is closed; then it becomes the page's content.
  STDMETHOD(GetWriteStream)(IPrintWriteStream** ppWriteStream) PURE;
  STDMETHOD(SetPrintTicket)(IPartPrintTicket* ppPrintTicket) PURE;
  // Adds a related part (a font, image, colour profile or dictionary), or replaces the one of the
  // same name.
  STDMETHOD(SetPagePart)(IUnknown* pUnk) PURE;
  STDMETHOD(DeleteResource)(const WCHAR* uri) PURE;
  STDMETHOD(GetXpsPartIterator)(IXpsPartIterator** pXpsPartIt) PURE;

 protected:
  ~IFixedPage() = default;
};

struct IXpsDocumentProvider : IUnknown {
  // The next part, in package order: the IXpsDocument, the IFixedDocumentSequence, then each
  // IFixedDocument followed by its IFixedPage parts; then S_OK with a null part. Once the job is
  // cancelled: HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED).
  STDMETHOD(GetXpsPart)(IUnknown** ppIUnknown) PURE;

 protected:
  ~IXpsDocumentProvider() = default;
};

struct IXpsDocumentConsumer : IUnknown {
  STDMETHOD(SendXpsUnknown)(IUnknown* pUnknown) PURE;
  STDMETHOD(SendXpsDocument)(IXpsDocument* pIXpsDocument) PURE;
  STDMETHOD(SendFixedDocumentSequence)(IFixedDocumentSequence* pIFixedDocumentSequence) PURE;
  STDMETHOD(SendFixedDocument)(IFixedDocument* pIFixedDocument) PURE;
  STDMETHOD(SendFixedPage)(IFixedPage* pIFixedPage) PURE;
  // No further part follows.
  STDMETHOD(CloseSender)() PURE;
  // A new empty part (riid IID_IFixedPage or IID_IPartImage) named uri, with the stream that fills
  // it; E_INVALIDARG for a name the job already uses, E_NOINTERFACE for another kind of part.
  STDMETHOD(GetNewEmptyPart)(const WCHAR* uri, REFIID riid, void** ppNewObject, IPrintWriteStream** ppWriteStream) PURE;

 protected:
  ~IXpsDocumentConsumer() = default;
};
