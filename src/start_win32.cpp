// The start of the program on Windows. The C run-time's wide entry point
// splits the command line into words by the usual rules and delivers them
// in UTF-16, so no character is lost to the ANSI code page; the driver gets
// them in UTF-8, the form in which the Windows layer reads names.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <memory>
#include <new>

#include "main.h"

namespace {

// Bytes of the UTF-8 form of `word`, its NUL included; 0 on failure. A lone
// surrogate, which no UTF-8 can carry, becomes U+FFFD.
std::size_t utf8_size(const wchar_t* word) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, word, -1, nullptr, 0, nullptr, nullptr);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  const auto count = static_cast<std::size_t>(argc);
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    total += utf8_size(argv[i]);
  }
  // A word that cannot be converted stays empty, in a byte of its own.
  std::unique_ptr<char[]> text(new (std::nothrow) char[total + count + 1]);
  std::unique_ptr<char*[]> words(new (std::nothrow) char*[count + 1]);
  if (!text || !words) {
    return 1;  // no memory even for the command line; nothing can be done
  }
  char* next = text.get();
  const char* const end = next + total + count + 1;
  for (std::size_t i = 0; i < count; ++i) {
    words[i] = next;
    *next = '\0';
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, next,
                            static_cast<int>(end - next), nullptr, nullptr);
    next += written > 0 ? static_cast<std::size_t>(written) : 1;
  }
  words[count] = nullptr;
  return incmerge_main(argc, words.get());
}
