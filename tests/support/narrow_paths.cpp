// Windows test builds only: a tripwire for paths built from narrow text.
//
// On Windows std::filesystem reads a std::string or const char* as text of
// the C library's locale, not as UTF-8, so a path built from UTF-8 text with
// anything beyond ASCII names another file (the program's own code builds
// them with PathFromUTF8). The test homes have non-ASCII names, and a test
// that checked the wrong file would pass for the wrong reason. Every such
// conversion passes through the one function below, which replaces the C++
// library's own (the test programs link with --allow-multiple-definition and
// name this file before the library): non-ASCII text fails the running test
// with the text that was converted, and is read as UTF-8 so that the test
// goes on as it would with PathFromUTF8.
#include <gtest/gtest.h>

#include <cwchar>
#include <locale>
#include <string>

#include "util/unicode.h"

namespace std {

codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_in(state_type&, const extern_type* from,
                                                               const extern_type* fromEnd, const extern_type*& fromNext,
                                                               intern_type* to, intern_type* toEnd,
                                                               intern_type*& toNext) const {
  std::string text(from, fromEnd);
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::u16string wide;
  if (ascii) {
    wide.assign(text.begin(), text.end());
  } else {
    ADD_FAILURE() << "a path was built from narrow text with non-ASCII characters, which Windows reads in "
                     "another encoding; build it with PathFromUTF8 or from paths: "
                  << text;
    wide = vexlar::ToUTF16(text);
  }
  if (wide.size() > static_cast<size_t>(toEnd - to)) {
    fromNext = from;
    toNext = to;
    return partial;
  }
  for (char16_t c : wide) *to++ = static_cast<wchar_t>(c);
  fromNext = fromEnd;
  toNext = to;
  return ok;
}

}  // namespace std
