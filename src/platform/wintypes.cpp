/*
 * Converts GUIDs to and from the braced 38-character text form. Formatting always writes
 * upper-case hex. Parsing accepts either case, but it checks every character's position as well as
 * the converted fields.
 */
#include "platform/wintypes.h"

#include <cctype>
#include <cstdio>

namespace pv {

std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool StringToGuid(const std::string& text, GUID& out) {
  // The 38 characters are two braces, 32 hex digits and four dashes.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  unsigned d1, d2, d3, b[8];
  char tail;
  const int n = std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2,
                            &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail);
  if (n != 11) return false;
  // The sscanf widths are only maxima, and %x also accepts signs, spaces and "0x". So each
  // position is checked itself: dashes at 9, 14, 19 and 24, and hex digits everywhere else.
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = text[i];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  out.Data1 = d1;
  out.Data2 = static_cast<uint16_t>(d2);
  out.Data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) out.Data4[i] = static_cast<uint8_t>(b[i]);
  return true;
}

}  // namespace pv
