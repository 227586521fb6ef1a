// Which byte strings are UTF-8, and where a buffer cuts a character: the
// test that decides how the Windows layer reads a name or console text.
#include "textio/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rejected cases cover overlong forms (leads C0 and C1, E0 before 80–9F, F0 before 80–8F),
// UTF-16 surrogates (ED before A0–BF), code points past F4 8F BF BF, leads F5 and up, and
// characters cut by the end, by an ASCII byte or by a new lead.
TEST(Utf8, TellsWellFormedTextFromEverythingElse) {
  const struct {
    const char* name;
    std::string bytes;
    bool utf8;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "chapters/one.txt", true},
      {"two_bytes", "\xc3\xa9", true},
      {"three_bytes", "\xe6\xbc\xa2", true},
      {"four_bytes", "\xf0\x9d\x84\x9e", true},
      {"mixed", "\xd0\x96-\xe6\xbc\xa2/\xf0\x9d\x84\x9e.txt", true},
      {"edges", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80", true},
      {"last_code_point", "\xf4\x8f\xbf\xbf", true},
      {"latin1_byte", "\xe9.txt", false},
      {"lone_continuation", "a\x80", false},
      {"overlong_two", "\xc0\xaf", false},
      {"overlong_two_c1", "\xc1\xbf", false},
      {"overlong_three", "\xe0\x9f\xbf", false},
      {"overlong_four", "\xf0\x8f\xbf\xbf", false},
      {"surrogate_high", "\xed\xa0\x80", false},
      {"surrogate_low", "\xed\xbf\xbf", false},
      {"past_last_code_point", "\xf4\x90\x80\x80", false},
      {"lead_f5", "\xf5\x80\x80\x80", false},
      {"lead_ff", "\xff", false},
      {"cut_two", "ab\xc3", false},
      {"cut_three", "\xe6\xbc", false},
      {"cut_four", "\xf0\x9d\x84", false},
      {"cut_by_ascii",
       "\xc3"
       "A",
       false},
      {"cut_by_lead", "\xe6\xbc\xe6\xbc\xa2", false},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE puts the case name in any failure message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textio::is_utf8(c.bytes.data(), c.bytes.size()), c.utf8);
  }
}

// The expected tail counts the trailing bytes that begin a character the buffer cut and that more
// bytes could still complete: for "a\xe6\xbc", E6 opens a three-byte character with two present,
// so 2. Bytes that no continuation can make valid, such as lone continuations, a C0 lead or ED A0,
// give 0.
TEST(Utf8, FindsTheStartOfACharacterCutAtTheEnd) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t tail;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 0},
      {"whole_two", "a\xc3\xa9", 0},
      {"whole_four", "\xf0\x9d\x84\x9e", 0},
      {"one_of_two", "ab\xc3", 1},
      {"two_of_three", "a\xe6\xbc", 2},
      {"one_of_four", "a\xf0", 1},
      {"three_of_four", "\xf0\x9d\x84", 3},
      {"after_other_text", "\xe6\xbc\xa2\xe6", 1},
      {"lone_continuations", "\x80\x80\x80", 0},
      {"never_utf8_lead", "a\xc0", 0},
      {"surrogate_start", "a\xed\xa0", 0},
      {"overlong_start", "a\xe0\x80", 0},
      {"past_last_code_point", "a\xf4\x90", 0},
      {"latin1_byte_may_begin_one", "caf\xe9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing the size makes the empty case reach the function with zero length.
    EXPECT_EQ(textio::utf8_cut_tail(c.bytes.data(), c.bytes.size()), c.tail);
  }
}

}  // namespace
