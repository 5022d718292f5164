/*
 * Turns raw title bytes into text for a terminal or for XML. Both writers ask the UTF-8 decoder
 * about a byte from 0x80 up: a well-formed sequence is copied whole and stepped over, while a
 * malformed one is escaped a byte at a time, so decoding resumes at the very next byte.
 */
#include "dump/text.h"

#include <cstdio>

namespace mml2yex {

int Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  int length;
  unsigned code;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would pass U+10FFFF, so neither
  // counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Keeps the loop below from reading past the end; a sequence cut short counts as malformed.
  if (text.size() - at < static_cast<std::size_t>(length)) return 0;
  for (int i = 1; i < length; ++i) {
    const unsigned next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    // Six bits from each continuation byte: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const int n = Utf8SequenceLength(text, i)) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          // A backslash, the x, two digits and the closing zero fill it exactly.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        }
    }
    ++i;
  }
  return out + "\"";
}

std::string XmlText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const int n = Utf8SequenceLength(text, i)) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += "&#" + std::to_string(c) + ";";  // the Latin-1 character of the byte
        ++i;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Written as references because an XML parser turns these characters, left raw in an
      // attribute, into spaces.
      case '\t':
      case '\n':
      case '\r': out += "&#" + std::to_string(c) + ";"; break;
      default:
        if (c < 0x20) {
          out += "\xEF\xBF\xBD";  // U+FFFD: XML holds no such character
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

}  // namespace mml2yex
