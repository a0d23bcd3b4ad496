/*
 * Builds a complete error page in memory: the text is looked up for the key, replaced by the key
 * itself if there is none, then escaped and placed in fixed markup. The styles are inline, so
 * showing the page needs no further request.
 */
#include "ErrorPage.h"

#include <algorithm>
#include <mutex>

#include "HtmlEscape.h"
#include "Translations.h"

namespace usb_web_proxy {

std::string BuildErrorPage(int status, const std::string& key) {
  std::string text;
  {
    // Covers the shared table and the current locale together. The text is the function's own
    // string, so the page is built after the lock is released.
    std::lock_guard<std::mutex> lock(translationMutex);
    text = Translate(FindTexts(sharedTranslations, currentLocale), "error_" + key, std::string());
  }
  if (text.empty()) {
    text = key;
    std::replace(text.begin(), text.end(), '_', ' ');
  }
  const std::string code = std::to_string(status);
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Error " + code +
         "</title><style>body{font-family:sans-serif;display:flex;justify-content:center;align-items:center;"
         "height:100vh;margin:0;background:#f5f5f5}.box{background:#fff;border:1px solid #ddd;border-radius:4px;"
         "padding:2rem 3rem;text-align:center;max-width:480px}h1{margin:0 0 .5rem;font-size:3rem;color:#cc0000}"
         "p{color:#555;margin:0}</style></head><body><div class=\"box\"><h1>" +
         code + "</h1><p>" + HtmlEscape(text) + "</p></div></body></html>";
}

}  // namespace usb_web_proxy
