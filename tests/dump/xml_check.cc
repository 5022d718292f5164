/*
 * Checks a text for well-formed XML and gives back a message for the first problem met, or "" when
 * none is found. The bytes are looked at first; then one cursor moves over the text, past an XML
 * declaration, blanks and comments, through the root element, and must end at the end of the text.
 * A step that fails stores its message and returns false, and its callers return at once, so the
 * first message stands. The cursor is never moved beyond the size of the text, which matters
 * because compare() throws for a start past the end.
 */
#include "dump/xml_check.h"

#include <cctype>
#include <cstdint>
#include <set>
#include <vector>

#include "dump/text.h"

namespace mml2yex::test {
namespace {

// The gaps between the ranges leave out the surrogates, 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF.
bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStart(char c) {
  // The cast matters where char is signed: a byte of 0x80 or more would reach isalpha as a
  // negative number, which is undefined.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}

bool IsNameChar(char c) {
  return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

class Checker {
 public:
  explicit Checker(const std::string& text) : s_(text) {}

  std::string Run() {
    // This has to come first: isspace in SkipSpace also takes a vertical tab and a form feed,
    // which are refused here.
    if (const std::string chars = CheckCharacters(); !chars.empty()) return chars;
    if (s_.compare(0, 5, "<?xml") == 0) {
      const std::size_t end = s_.find("?>");
      if (end == std::string::npos) return "XML declaration not closed";
      i_ = end + 2;
    }
    SkipMisc();
    if (!Element()) return problem_;
    SkipMisc();
    if (i_ != s_.size()) return "text after the root element at " + std::to_string(i_);
    return "";
  }

 private:
  std::string CheckCharacters() const {
    for (std::size_t i = 0; i < s_.size();) {
      const unsigned char c = static_cast<unsigned char>(s_[i]);
      if (c < 0x80) {
        if (!IsXmlChar(c)) return "character " + std::to_string(c) + " at " + std::to_string(i);
        ++i;
        continue;
      }
      // A length of 0 must end the loop, since adding it to i would never move on.
      const int n = Utf8SequenceLength(s_, i);
      if (n == 0) return "no UTF-8 at " + std::to_string(i);
      i += static_cast<std::size_t>(n);
    }
    return "";
  }

  bool Fail(const std::string& what) {
    problem_ = what + " at " + std::to_string(i_);
    return false;
  }

  void SkipSpace() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }

  // Blanks and comments.
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      if (s_.compare(i_, 4, "<!--") != 0) return;
      const std::size_t end = s_.find("-->", i_ + 4);
      i_ = end == std::string::npos ? s_.size() : end + 3;
    }
  }

  bool Name(std::string* name) {
    if (i_ >= s_.size() || !IsNameStart(s_[i_])) return Fail("a name expected");
    const std::size_t start = i_;
    while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
    *name = s_.substr(start, i_ - start);
    return true;
  }

  // An entity or character reference, with the cursor on its "&".
  bool Reference() {
    const std::size_t end = s_.find(';', i_);
    if (end == std::string::npos) return Fail("unterminated reference");
    const std::string ref = s_.substr(i_ + 1, end - i_ - 1);
    static const std::set<std::string> kNamed = {"amp", "lt", "gt", "quot", "apos"};
    if (!kNamed.count(ref)) {
      const bool hex = ref.size() > 2 && ref[0] == '#' && ref[1] == 'x';
      const std::string digits = ref.substr(hex ? 2 : 1);
      // At most seven digits keep the number within 32 bits: the largest, hexadecimal FFFFFFF, is
      // 268435455, so stoul cannot overflow. "&#x41;" gives the digits "41" and the character 65.
      if (ref.size() < 2 || ref[0] != '#' || digits.empty() || digits.size() > 7) {
        return Fail("unknown reference &" + ref + ";");
      }
      // Each digit is tested beforehand because stoul takes a sign and stops quietly at the first
      // character it cannot use.
      for (char c : digits) {
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                  : std::isdigit(static_cast<unsigned char>(c)))) {
          return Fail("bad character reference &" + ref + ";");
        }
      }
      if (!IsXmlChar(static_cast<std::uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)))) {
        return Fail("reference to a character XML cannot hold &" + ref + ";");
      }
    }
    i_ = end + 1;
    return true;
  }

  bool Attributes(bool* empty_element) {
    std::set<std::string> names;
    for (;;) {
      // Kept to see whether SkipSpace moved: in a="1"b="2" the cursor is still at b after the
      // first value, and that is refused below.
      const std::size_t before = i_;
      SkipSpace();
      if (i_ >= s_.size()) return Fail("unterminated tag");
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        *empty_element = true;
        return true;
      }
      if (s_[i_] == '>') {
        ++i_;
        *empty_element = false;
        return true;
      }
      if (i_ == before) return Fail("a blank expected before an attribute");
      std::string name;
      if (!Name(&name)) return false;
      // The set lives for one tag, so the same name may return in another element.
      if (!names.insert(name).second) return Fail("attribute " + name + " given twice");
      SkipSpace();
      if (i_ >= s_.size() || s_[i_] != '=') return Fail("'=' expected");
      ++i_;
      SkipSpace();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return Fail("quote expected");
      const char quote = s_[i_++];
      while (i_ < s_.size() && s_[i_] != quote) {
        if (s_[i_] == '<') return Fail("'<' in an attribute value");
        if (s_[i_] == '&') {
          if (!Reference()) return false;
        } else {
          ++i_;
        }
      }
      if (i_ >= s_.size()) return Fail("unterminated attribute value");
      ++i_;
    }
  }

  // One element and everything in it, with the cursor on its "<".
  bool Element() {
    if (i_ >= s_.size() || s_[i_] != '<') return Fail("an element expected");
    // The names of the open elements, innermost last. A stack instead of recursion keeps deep
    // nesting off the call stack.
    std::vector<std::string> open;
    while (i_ < s_.size()) {
      // Comments and end tags are tried before the bare "<" below, which would otherwise take them
      // for start tags.
      if (s_.compare(i_, 4, "<!--") == 0) {
        const std::size_t end = s_.find("-->", i_ + 4);
        if (end == std::string::npos) return Fail("unterminated comment");
        i_ = end + 3;
      } else if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        std::string name;
        if (!Name(&name)) return false;
        SkipSpace();
        if (i_ >= s_.size() || s_[i_] != '>') return Fail("'>' expected");
        ++i_;
        // Covers an end tag with nothing open and one that does not match the innermost element,
        // as in <a><b></a>, where b is still on top.
        if (open.empty() || open.back() != name) return Fail("</" + name + "> closes nothing open");
        open.pop_back();
        if (open.empty()) return true;
      } else if (s_[i_] == '<') {
        ++i_;
        std::string name;
        if (!Name(&name)) return false;
        bool empty_element = false;
        if (!Attributes(&empty_element)) return false;
        if (!empty_element) open.push_back(name);
        // Reached with nothing open only when the root itself is an empty element, as in <a/>.
        if (open.empty()) return true;
      } else if (open.empty()) {
        return Fail("text outside the root element");
      } else if (s_[i_] == '&') {
        if (!Reference()) return false;
      } else if (s_.compare(i_, 3, "]]>") == 0) {
        return Fail("']]>' in text");
      } else {
        ++i_;
      }
    }
    // For <a><b> the text ends with two names on the stack, and the message says 2.
    return Fail("elements left open: " + std::to_string(open.size()));
  }

  // A reference, not a copy: the text must outlive the Checker, as it does in XmlProblem, where
  // the Checker lasts for one expression.
  const std::string& s_;
  std::size_t i_ = 0;
  std::string problem_;
};

}  // namespace

std::string XmlProblem(const std::string& text) { return Checker(text).Run(); }

}  // namespace mml2yex::test
