// The ANSI code page of a Linux system is its locale's character set.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>

#include "app/ansi_text.h"

namespace mervane {

namespace {

std::string LocaleCharset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return std::string();
  std::string charset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return charset;
}

bool IsUtf8Name(const std::string& charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

// The C locale's ASCII is no code page a reader writes in: treat it like a
// code page without a table.
bool IsAsciiName(const std::string& charset) {
  return charset.empty() || strcasecmp(charset.c_str(), "ANSI_X3.4-1968") == 0 ||
         strcasecmp(charset.c_str(), "ASCII") == 0 || strcasecmp(charset.c_str(), "US-ASCII") == 0;
}

// One converter per thread that converts, opened at its first line and kept
// for the thread's life: opening one costs more than converting a line, and a
// converter holds shift state, so threads must not share one.
class TThreadConverter {
 public:
  explicit TThreadConverter(const std::string& charset)
      : FConverter(iconv_open("UTF-8", charset.c_str())) {}
  ~TThreadConverter() {
    if (Usable()) iconv_close(FConverter);
  }
  TThreadConverter(const TThreadConverter&) = delete;
  TThreadConverter& operator=(const TThreadConverter&) = delete;

  bool Usable() const { return FConverter != reinterpret_cast<iconv_t>(-1); }
  std::string Convert(const std::string& bytes);

 private:
  iconv_t FConverter;
};

std::string TThreadConverter::Convert(const std::string& bytes) {
  std::string out;
  // iconv only reads through its input pointer.
  char* inPtr = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char buffer[4096];
  iconv(FConverter, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t rc = iconv(FConverter, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A byte the code page does not define, or a cut multibyte sequence.
      out += "\xEF\xBF\xBD";
      ++inPtr;
      --inLeft;
      iconv(FConverter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* outPtr = buffer;
  std::size_t outLeft = sizeof buffer;
  iconv(FConverter, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
  return out;
}

}  // namespace

std::string AnsiToUtf8(const std::string& bytes) {
  // The locale's character set is read once: the code page of a running
  // program does not change.
  static const std::string charset = LocaleCharset();
  if (IsUtf8Name(charset)) return SanitizeUtf8(bytes);
  if (IsAsciiName(charset)) return Windows1252ToUtf8(bytes);
  thread_local TThreadConverter converter(charset);
  if (!converter.Usable()) return Windows1252ToUtf8(bytes);
  return SanitizeUtf8(converter.Convert(bytes));
}

}  // namespace mervane
