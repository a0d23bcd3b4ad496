// The plug-in's answers to the document converter: images go into the XPS job as PNG, and the
// imageable area and resolution stay the converter's own.
#pragma once

#include "com/ComObject.h"
#include "printdriver/PrinterUi.h"

class COemUIMXDC : public com::ComObject<IPrintOemUIMXDC> {
 public:
  STDMETHODIMP AdjustImageableArea(HDC, DWORD, const DEVMODEW*, DWORD, PVOID, RECT*) override { return E_NOTIMPL; }
  STDMETHODIMP AdjustImageCompression(HDC, DWORD, const DEVMODEW*, DWORD, PVOID, INT* pCompressionMode) override {
    if (!pCompressionMode) return E_POINTER;
    *pCompressionMode = MXDC_IMAGETYPE_PNG;
    return S_OK;
  }
  STDMETHODIMP AdjustDPI(HDC, DWORD, const DEVMODEW*, DWORD, PVOID, LONG*) override { return E_NOTIMPL; }
};
