// Code page 1251 <-> UTF-8. The "A" interfaces and the settings files carry
// code page 1251 bytes; everything else in the system is UTF-8.
#pragma once

#include <string>

namespace pv {

// Every code page 1251 byte has a character except 0x98, which becomes U+FFFD.
std::string Cp1251ToUtf8(const std::string& bytes);

// Raises EEncodingError naming the first character code page 1251 cannot
// hold, or on malformed UTF-8; never substitutes '?'.
std::string Utf8ToCp1251(const std::string& text);

// As above but answers false instead of raising.
bool TryUtf8ToCp1251(const std::string& text, std::string& out);

}  // namespace pv
