// The framework's test filter (FrameworkTestFilter_testplugin.cpp, built as
// libvlq07FrameworkTestFilter.so): an XpsDocumentFilter with its own class identifier that reads
// what to do from the job's VT_BSTR property "FrameworkTest" (words separated by spaces):
//
//   record            after every part, write the log "FrameworkTestLog" (VT_BSTR): one line per
//                     part, "<kind> <uri> <hr>", and for every scope the part reaches the option of
//                     its merged ticket's PageOrientation ("page=Landscape document=Portrait
//                     job=-"), then "distinct" when the scopes' tickets are separate documents
//   pageticket        take each page's ticket into the page scope (SetPageTicket)
//   skipdocticket     send the documents on without taking their tickets
//   getticket3        log the result of GetTicket with scope 3 at the sequence
//   fail:<hex>        the first page's operation returns that HRESULT
//   shutdownat:<n>    during the n-th page (from 1), ShutdownOperation from another thread
#pragma once

#include "com/Unknwn.h"

constexpr CLSID CLSID_FrameworkTestFilter = {
    0x2C7E5A10, 0x8B3D, 0x4F61, {0xA2, 0x9E, 0x5D, 0x47, 0x0B, 0x1C, 0x6E, 0x34}};
