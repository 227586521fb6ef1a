// The line-piece tables under every way the bytes can arrive: whole reads,
// one byte at a time, 511 bytes, ragged sizes, and a read that fails after
// k bytes; from a file (which can step back) and from a pipe (which must
// hold a byte back). A CR, a 0x1A, a NUL or a piece boundary that falls on
// a read boundary must come out the same under every pattern.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fake_os_file.h"
#include "piece_cases.h"
#include "textio/fstream.h"

namespace {

using piece_cases::piece_case;
using textio::os::kind;

struct read_pattern {
  const char* name;
  std::vector<std::ptrdiff_t> sizes;  // repeated: the most each read gives
};

const read_pattern patterns[] = {
    {"whole", {}},
    {"bytewise", {1}},
    {"short_511", {511}},
    {"ragged", {1, 7, 200, 3, 64, 511, 2, 129}},
};

const kind kinds[] = {kind::regular, kind::pipe};

const char* kind_name(kind k) {
  return k == kind::regular ? "file" : "pipe";
}

fake_os::object& add_file(const std::string& bytes, kind type,
                          const read_pattern& p) {
  fake_os::reset();
  fake_os::object& o = fake_os::add("f", type, bytes);
  if (!p.sizes.empty()) {
    // Enough reads for every byte and every look past a CR.
    while (o.read_script.size() < 2 * bytes.size() + 16) {
      o.read_script.insert(o.read_script.end(), p.sizes.begin(), p.sizes.end());
    }
  }
  return o;
}

void run_table(const std::vector<piece_case>& cases) {
  for (const piece_case& c : cases) {
    for (const read_pattern& p : patterns) {
      for (const kind k : kinds) {
        SCOPED_TRACE(std::string(c.name) + " / " + p.name + " / " +
                     kind_name(k));
        add_file(c.bytes, k, p);
        textio::ifstream in("f");
        piece_cases::check_pieces(in, c);
      }
    }
  }
}

TEST(ReadPatterns, LinePiecesUnderEveryPattern) {
  run_table(piece_cases::line_cases());
}

TEST(ReadPatterns, ReadBoundariesUnderEveryPattern) {
  run_table(piece_cases::read_boundary_cases());
}

// Every stored buffer and the flags after it, up to the failing read.
using reads = std::vector<std::pair<std::array<char, 128>, unsigned>>;

reads read_all(textio::ifstream& in) {
  reads all;
  for (;;) {
    std::array<char, 128> line{};
    line.fill('\x7f');
    const bool got = static_cast<bool>(in.getline(line.data(), 128, '\n'));
    all.emplace_back(line, in.rdstate());
    if (!got) {
      return all;
    }
  }
}

// A read that fails after k bytes ends the input there: the pieces are
// those of the first k bytes read whole, and the buffer knows that the file
// was cut short, unless 0x1A ended it first.
TEST(ReadPatterns, AFailedReadEndsTheInputWhereItFails) {
  std::vector<piece_case> cases = piece_cases::line_cases();
  for (const piece_case& c : piece_cases::read_boundary_cases()) {
    cases.push_back(c);
  }
  for (const piece_case& c : cases) {
    const std::size_t n = c.bytes.size();
    for (const std::size_t k : {std::size_t{1}, n / 2, n - 1}) {
      if (n < 2) {
        continue;
      }
      for (const kind type : kinds) {
        SCOPED_TRACE(std::string(c.name) + " / fails after " +
                     std::to_string(k) + " / " + kind_name(type));
        add_file(c.bytes.substr(0, k), type, patterns[0]);
        textio::ifstream whole("f");
        const reads expected = read_all(whole);
        const bool ended_early =
            c.bytes.substr(0, k).find('\x1a') != std::string::npos;

        add_file(c.bytes, type, patterns[0]).reads_fail_after =
            static_cast<std::ptrdiff_t>(k);
        textio::ifstream cut("f");
        EXPECT_EQ(read_all(cut), expected);
        EXPECT_EQ(cut.rdbuf()->read_failed(), !ended_early);
      }
    }
  }
}

}  // namespace
