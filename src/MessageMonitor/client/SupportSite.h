// The maker's support web site, whose knowledge-base pages explain the printer's error codes.
#pragma once

inline constexpr char16_t kSupportSiteHost[] = u"support.orvanta.example";
