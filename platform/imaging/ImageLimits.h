// The largest image the imaging layer decodes or makes: 100 megapixels. Decoders compare a
// header's size with it before they allocate anything; the filters' own size rules use the same
// figure.
#pragma once

namespace imaging {

constexpr long long kMaxImagePixels = 100LL * 1000 * 1000;

}  // namespace imaging
