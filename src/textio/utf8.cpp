// UTF-8 as the Windows layer needs it: which byte strings are UTF-8, and
// where a buffer cuts a character in two.
#include "textio/utf8.h"

#include <algorithm>
#include <iterator>

namespace textio {
namespace {

// What a lead byte begins: the length of its sequence and the range of the
// byte after it.
struct sequence {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

struct lead_range {
  unsigned char first;
  unsigned char last;
  // cppcheck-suppress unusedStructMember ; read through find_if below
  sequence begins;
};

constexpr unsigned char continuation_low = 0x80;
constexpr unsigned char continuation_high = 0xbf;

// The standard's table of well-formed sequences. The narrow ranges of the
// second byte rule out overlong forms (after E0 and F0), surrogates (after
// ED) and code points past U+10FFFF (after F4). C0, C1, F5 to FF and the
// continuation bytes begin nothing.
constexpr lead_range lead_ranges[] = {
    {0x00, 0x7f, {1, 0, 0}},
    {0xc2, 0xdf, {2, continuation_low, continuation_high}},
    {0xe0, 0xe0, {3, 0xa0, continuation_high}},
    {0xe1, 0xec, {3, continuation_low, continuation_high}},
    {0xed, 0xed, {3, continuation_low, 0x9f}},
    {0xee, 0xef, {3, continuation_low, continuation_high}},
    {0xf0, 0xf0, {4, 0x90, continuation_high}},
    {0xf1, 0xf3, {4, continuation_low, continuation_high}},
    {0xf4, 0xf4, {4, continuation_low, 0x8f}},
};

// Length 0 for a byte that begins no sequence.
sequence sequence_for(unsigned char lead) {
  const auto* range =
      std::find_if(std::begin(lead_ranges), std::end(lead_ranges),
                   [lead](const lead_range& r) {
                     return lead >= r.first && lead <= r.last;
                   });
  return range != std::end(lead_ranges) ? range->begins : sequence{0, 0, 0};
}

bool is_continuation(unsigned char byte) {
  return byte >= continuation_low && byte <= continuation_high;
}

// How many bytes of the sequence that starts at `s` are well formed, at
// most `n`; the whole length when it is complete.
std::size_t well_formed_prefix(const unsigned char* s, std::size_t n,
                               const sequence& seq) {
  if (seq.length <= 1 || n < 2) {
    return seq.length == 0 ? 0 : 1;
  }
  if (s[1] < seq.second_low || s[1] > seq.second_high) {
    return 1;
  }
  std::size_t good = 2;
  while (good < seq.length && good < n && is_continuation(s[good])) {
    ++good;
  }
  return good;
}

}  // namespace

bool is_utf8(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t at = 0;
  while (at < n) {
    const sequence seq = sequence_for(p[at]);
    if (seq.length == 0 ||
        well_formed_prefix(p + at, n - at, seq) != seq.length) {
      return false;
    }
    at += seq.length;
  }
  return true;
}

std::size_t utf8_cut_tail(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  constexpr std::size_t longest = 4;
  // The lead byte of a cut sequence lies among the last three bytes.
  for (std::size_t back = 1; back < longest && back <= n; ++back) {
    const unsigned char byte = p[n - back];
    if (is_continuation(byte)) {
      continue;
    }
    const sequence seq = sequence_for(byte);
    const bool cut = seq.length > back &&
                     well_formed_prefix(p + n - back, back, seq) == back;
    return cut ? back : 0;
  }
  return 0;
}

}  // namespace textio
