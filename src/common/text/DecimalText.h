// Decimal numbers in page markup and escape texts, independent of the process locale: the
// markup always carries "12.50", never "12,50".
#pragma once

#include <string>
#include <string_view>

// The value with `decimals` digits after the point, as printf's "%.*f" in the C locale.
std::u16string FormatFixed(double value, int decimals);

// The decimal number at the start of the text (leading white space skipped, an optional sign,
// digits with an optional fraction and exponent; what follows is ignored). False when the text
// does not begin with such a number ("inf", "nan" and hexadecimal forms are no numbers) or the
// value is not a finite float.
bool ParseLeadingFloat(std::u16string_view text, float* value);
