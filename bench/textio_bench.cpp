// Micro-benchmarks of the hot path: the line read, and one line's way out
// (the piece, its translation and its hand-over to the system).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "textio/fstream.h"
#include "textio/ostream.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char null_device[] = "NUL";
#else
constexpr char null_device[] = "/dev/null";
#endif

constexpr std::size_t sample_size = 1 << 20;  // bytes per sample file
constexpr int line_buffer_size = 128;

struct sample {
  std::string name;
  std::string path;
  std::size_t size = 0;
};

// Lines of lower-case words; `length` gives each line's length.
template <typename Length>
std::string make_text(Length length, const char* line_end) {
  std::minstd_rand rng(20240611);  // the same bytes on every run
  std::string text;
  while (text.size() < sample_size) {
    const std::size_t n = length(rng);
    for (std::size_t i = 0; i < n; ++i) {
      text += rng() % 6 == 0 ? ' ' : static_cast<char>('a' + rng() % 26);
    }
    text += line_end;
  }
  return text;
}

// Sample files in a fresh temporary directory, removed again at the end.
class sample_files {
 public:
  sample_files() {
    std::random_device seed;
    do {
      dir_ = fs::temp_directory_path() /
             ("incmerge-textio-bench-" + std::to_string(seed()));
    } while (!fs::create_directory(dir_));
    // Short lines: 0 to 80 bytes, 40 on average, as in program sources.
    const auto short_line = [](std::minstd_rand& rng) { return rng() % 81; };
    // Long lines: three pieces each, two of them full.
    const auto long_line = [](std::minstd_rand&) { return std::size_t{300}; };
    add("short_lf", make_text(short_line, "\n"));
    add("long_lf", make_text(long_line, "\n"));
    add("short_crlf", make_text(short_line, "\r\n"));
  }
  ~sample_files() {
    std::error_code ignored;  // a benchmark has no one to report to
    fs::remove_all(dir_, ignored);
  }
  sample_files(const sample_files&) = delete;
  sample_files& operator=(const sample_files&) = delete;

  const std::vector<sample>& samples() const { return samples_; }

 private:
  void add(const char* name, const std::string& text) {
    const fs::path path = dir_ / (std::string(name) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    samples_.push_back({name, path.string(), text.size()});
  }

  fs::path dir_;
  std::vector<sample> samples_;
};

// One pass over the file per iteration: open, every piece, close.
void read_pieces(benchmark::State& state, const sample& file) {
  char line[line_buffer_size];
  for (auto _ : state) {
    textio::ifstream in(file.path.c_str());
    std::int64_t pieces = 0;
    while (in.getline(line, line_buffer_size, '\n')) {
      ++pieces;
    }
    benchmark::DoNotOptimize(pieces);
    in.close();
    if (pieces == 0) {
      state.SkipWithError("the sample file yields no piece");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(file.size));
}

// Bytes that reach the system for one line, CR LF included.
std::int64_t handed_over(const std::string& piece) {
  std::int64_t n = 2;
  for (const char c : piece) {
    n += c == '\n' ? 2 : 1;
  }
  return n;
}

// One line per iteration into the null device, written by `write`.
template <typename Write>
void output_lines(benchmark::State& state, const std::string& piece,
                  Write write) {
  textio::ofstream out(null_device);
  for (auto _ : state) {
    write(out, piece);
  }
  if (out.fail()) {
    state.SkipWithError("the null device refused a line");
  }
  out.close();
  state.SetBytesProcessed(state.iterations() * handed_over(piece));
}

// A line piece as the expander writes it: no LF inside, length known.
void write_line(benchmark::State& state, const std::string& piece) {
  output_lines(state, piece,
               [](textio::ofstream& out, const std::string& line) {
                 out.write_line(line.c_str(), line.size());
               });
}

// A string and endl, as the console messages go: every LF translated.
void insert_line(benchmark::State& state, const std::string& piece) {
  output_lines(state, piece,
               [](textio::ofstream& out, const std::string& line) {
                 out << line.c_str() << textio::endl;
               });
}

std::string words(std::size_t length) {
  std::string s;
  while (s.size() < length) {
    s += s.size() % 7 == 6 ? ' ' : static_cast<char>('a' + s.size() % 26);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const sample_files files;
  for (const sample& file : files.samples()) {
    benchmark::RegisterBenchmark(("getline/" + file.name).c_str(), read_pieces,
                                 file);
  }
  std::string with_line_ends = words(127);
  for (std::size_t i = 15; i < with_line_ends.size(); i += 16) {
    with_line_ends[i] = '\n';
  }
  benchmark::RegisterBenchmark("write_line/40", write_line, words(40));
  benchmark::RegisterBenchmark("write_line/127", write_line, words(127));
  benchmark::RegisterBenchmark("insert_line/40", insert_line, words(40));
  benchmark::RegisterBenchmark("insert_line/127_with_7_lf", insert_line,
                               with_line_ends);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
