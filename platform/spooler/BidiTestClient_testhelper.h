// A bidirectional-request client for tests: builds a request container (schema path, action,
// an optional UTF-16 document sent as BIDI_BLOB or BIDI_STRING) and decodes an answer container
// into (code, type, UTF-16 text, root element), freeing it once.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "spooler/winsplp.h"

namespace spooler {

struct BidiRequestItem {
  std::u16string path;
  std::u16string document;  // empty: no document (BIDI_NULL)
  DWORD type = BIDI_BLOB;   // how a document travels: BIDI_BLOB (its UTF-16 bytes) or BIDI_STRING
};

class BidiRequest {
 public:
  explicit BidiRequest(std::vector<BidiRequestItem> items) : items_(std::move(items)) {
    storage_.assign(
        offsetof(BIDI_REQUEST_CONTAINER, aData) + sizeof(BIDI_REQUEST_DATA) * (items_.size() ? items_.size() : 1), 0);
    auto* c = Container();
    c->Version = 1;
    c->Count = static_cast<DWORD>(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      BIDI_REQUEST_DATA& d = c->aData[i];
      d.dwReqNumber = static_cast<DWORD>(i);
      d.pSchema = items_[i].path.data();
      if (items_[i].document.empty()) {
        d.data.dwBidiType = BIDI_NULL;
      } else if (items_[i].type == BIDI_STRING || items_[i].type == BIDI_TEXT) {
        d.data.dwBidiType = items_[i].type;
        d.data.u.sData = items_[i].document.data();
      } else {
        d.data.dwBidiType = BIDI_BLOB;
        d.data.u.biData.cbBuf = static_cast<DWORD>(items_[i].document.size() * sizeof(char16_t));
        d.data.u.biData.pData = reinterpret_cast<LPBYTE>(items_[i].document.data());
      }
    }
  }
  BIDI_REQUEST_CONTAINER* Container() { return reinterpret_cast<BIDI_REQUEST_CONTAINER*>(storage_.data()); }

 private:
  std::vector<BidiRequestItem> items_;
  std::vector<BYTE> storage_;
};

struct BidiAnswer {
  DWORD code = 0;
  DWORD type = BIDI_NULL;
  std::u16string text;         // a text answer, or a blob's bytes read as UTF-16
  std::u16string rootElement;  // the first element's name of an XML answer
};

// Decodes and frees the container (null gives no answers).
inline std::vector<BidiAnswer> DecodeBidiResponse(PBIDI_RESPONSE_CONTAINER response) {
  std::vector<BidiAnswer> answers;
  if (!response) return answers;
  for (DWORD i = 0; i < response->Count; ++i) {
    const BIDI_RESPONSE_DATA& d = response->aData[i];
    BidiAnswer a;
    a.code = d.dwResult;
    a.type = d.data.dwBidiType;
    if ((a.type == BIDI_STRING || a.type == BIDI_TEXT || a.type == BIDI_ENUM) && d.data.u.sData) {
      a.text = d.data.u.sData;
    } else if (a.type == BIDI_BLOB && d.data.u.biData.pData) {
      a.text.resize(d.data.u.biData.cbBuf / 2);
      std::memcpy(a.text.data(), d.data.u.biData.pData, a.text.size() * 2);
    }
    for (std::size_t p = a.text.find(u'<'); p != std::u16string::npos; p = a.text.find(u'<', p + 1)) {
      if (p + 1 < a.text.size() && a.text[p + 1] != u'?' && a.text[p + 1] != u'!') {
        std::size_t end = a.text.find_first_of(u" \t\r\n/>", p + 1);
        a.rootElement = a.text.substr(p + 1, end == std::u16string::npos ? std::u16string::npos : end - p - 1);
        break;
      }
    }
    answers.push_back(std::move(a));
  }
  RouterFreeBidiResponseContainer(response);
  return answers;
}

}  // namespace spooler
