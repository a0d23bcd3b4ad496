// Scope object of GDI+: started (version 1, no debug callback, background thread not
// suppressed) by the constructor, shut down by the destructor. The start-up status is kept and not
// checked: GDI+ objects made without a running start-up carry their own failure status.
#pragma once

#include "imaging/gdiplus.h"

class GDIPlus {
 public:
  GDIPlus() { status = Gdiplus::GdiplusStartup(&token, &input, nullptr); }
  ~GDIPlus() {
    if (status == Gdiplus::Ok) Gdiplus::GdiplusShutdown(token);
  }
  GDIPlus(const GDIPlus&) = delete;
  GDIPlus& operator=(const GDIPlus&) = delete;

  Gdiplus::Status StartupStatus() const { return status; }

 private:
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  Gdiplus::Status status = Gdiplus::GenericError;
};
