// Fuzzes the line reader: arbitrary bytes, read with getline (limit 128) from
// a regular file or from a pipe fed in chunks, must yield exactly the pieces
// and flags of a small model of the text format written here.
//
// Input: byte 0 chooses the mode. Bit 0 clear: the rest is the file. Bit 0
// set: bits 1-3 give a count c of 1..8, the next c bytes give the sizes of
// the chunks that a writer thread hands to the pipe in turn (each one only
// once the reader has taken the previous one, so chunk ends become read
// ends), and the rest is what flows through the pipe.
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "textio/fstream.h"
#include "textio/ios.h"
#include "textio/process.h"

using textio::ifstream;
using textio::ios;

namespace {

constexpr int limit = 128;
constexpr std::size_t max_piece = limit - 1;
constexpr char eof_byte = 0x1a;
constexpr unsigned char sentinel = 0xa5;

struct piece {
  std::string text;
  unsigned state;
};

// The text format, stated plainly: CR LF becomes one line end, a lone LF is
// one, any other CR is an ordinary character, and 0x1A ends the input.
std::string model_characters(std::string_view bytes) {
  std::string chars;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (b == eof_byte) {
      break;
    }
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;  // the LF that follows is the line end
    }
    chars.push_back(b);
  }
  return chars;
}

// Every read up to and including the first failed one, then one more read
// on the failed stream.
std::vector<piece> model_pieces(std::string_view bytes) {
  const std::string chars = model_characters(bytes);
  std::vector<piece> pieces;
  std::size_t pos = 0;
  unsigned state = ios::goodbit;
  while ((state & ios::failbit) == 0) {
    std::string text;
    if (state != ios::goodbit) {
      state |= ios::failbit;  // a read after the end of the input
    } else {
      for (;;) {
        if (text.size() == max_piece) {
          break;  // the line end, if any, is left for the next read
        }
        if (pos == chars.size()) {
          state |= text.empty() ? ios::eofbit | ios::failbit : ios::eofbit;
          break;
        }
        const char c = chars[pos++];
        if (c == '\n') {
          break;
        }
        text.push_back(c);
      }
    }
    pieces.push_back({text, state});
  }
  pieces.push_back({"", state | ios::failbit});
  return pieces;
}

struct scratch {
  std::string dir;
  std::string file;
  std::string fifo;
};

scratch* paths = nullptr;

void remove_scratch() {
  (void)::unlink(paths->file.c_str());
  (void)::unlink(paths->fifo.c_str());
  (void)::rmdir(paths->dir.c_str());
}

// Reads `in` to its end and compares every read with the model.
void check_reads(ifstream& in, std::string_view bytes) {
  const std::vector<piece> expected = model_pieces(bytes);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char line[limit + 8];
    std::memset(line, sentinel, sizeof line);
    const bool ok = static_cast<bool>(
        in.getline(reinterpret_cast<char*>(line), limit, '\n'));
    const piece& want = expected[i];
    const std::size_t n = want.text.size();
    fuzz::check(std::memcmp(line, want.text.data(), n) == 0,
                "piece differs from the model", want.text);
    fuzz::check(line[n] == '\0', "piece not ended by NUL where expected",
                want.text);
    for (std::size_t j = n + 1; j < sizeof line; ++j) {
      fuzz::check(line[j] == sentinel, "getline wrote past its piece",
                  want.text);
    }
    fuzz::check(
        in.piece_length() == std::strlen(reinterpret_cast<const char*>(line)),
        "piece_length differs from strlen", want.text);
    fuzz::check(in.rdstate() == want.state, "flags differ from the model",
                want.text);
    fuzz::check(ok == ((want.state & ios::failbit) == 0),
                "truth test differs from the flags");
  }
}

void read_regular_file(std::string_view bytes) {
  fuzz::write_file(paths->file, bytes);
  ifstream in(paths->file.c_str());
  fuzz::check(!!in, "open of a regular file failed");
  check_reads(in, bytes);
  in.close();
  fuzz::check(in.good() && !in.is_open(), "close of an input stream failed");
}

std::size_t chunk_size(unsigned char code) {
  // Sizes around the 512-byte read of the stream matter most.
  constexpr std::size_t large[] = {510, 511, 512, 513, 1024, 4096};
  constexpr unsigned first_large = 256 - std::size(large);
  return code < first_large ? code + 1u : large[code - first_large];
}

// Hands `bytes` to the pipe chunk by chunk, each only once the pipe is empty,
// until everything is written or the reader has stopped.
void feed_pipe(int fd, std::string_view bytes,
               const std::vector<std::size_t>& sizes,
               const std::atomic<bool>& reader_done) {
  for (std::size_t i = 0; !bytes.empty(); ++i) {
    int queued = 0;
    while (!reader_done.load() && ::ioctl(fd, FIONREAD, &queued) == 0 &&
           queued > 0) {
      sched_yield();
    }
    if (reader_done.load()) {
      break;
    }
    const std::size_t n = std::min(sizes[i % sizes.size()], bytes.size());
    fuzz::write_all(fd, bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  ::close(fd);  // the reader then meets the end of the input
}

void read_pipe(std::string_view sizes_and_bytes, unsigned count) {
  std::vector<std::size_t> sizes;
  for (unsigned i = 0; i < count && !sizes_and_bytes.empty(); ++i) {
    sizes.push_back(chunk_size(static_cast<unsigned char>(sizes_and_bytes[0])));
    sizes_and_bytes.remove_prefix(1);
  }
  if (sizes.empty()) {
    sizes.push_back(1);
  }
  const std::string_view bytes = sizes_and_bytes;
  // Opened for reading and writing, the FIFO has a writer at once, so the
  // stream's own open does not wait; the reader meets the end of the input
  // when this one descriptor is closed.
  const int fd = ::open(paths->fifo.c_str(), O_RDWR);
  fuzz::check(fd >= 0, "open the FIFO for writing");
  ifstream in(paths->fifo.c_str());
  fuzz::check(!!in, "open of a FIFO failed");
  std::atomic<bool> reader_done{false};
  std::thread writer(feed_pipe, fd, bytes, std::cref(sizes),
                     std::cref(reader_done));
  check_reads(in, bytes);
  in.close();
  reader_done.store(true);
  writer.join();
  fuzz::check(in.good() && !in.is_open(), "close of an input stream failed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  textio::prepare_process();  // a FIFO whose reader gave up fails a write
  paths = new scratch;
  paths->dir = fuzz::make_scratch_dir("getline-fuzz");
  paths->file = paths->dir + "/input";
  paths->fifo = paths->dir + "/fifo";
  fuzz::check(::mkfifo(paths->fifo.c_str(), 0600) == 0, "create a FIFO");
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  const unsigned mode = data[0];
  if ((mode & 1u) == 0) {
    read_regular_file(rest);
  } else {
    read_pipe(rest, 1 + ((mode >> 1) & 7u));
  }
  return 0;
}
