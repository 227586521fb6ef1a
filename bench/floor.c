/* floor: the yardstick of the whole-process benchmark, never shipped.
 *
 *   floor infile outfile
 *
 * The least a program can do and still make incmerge's system calls: each
 * file is opened and described (open, fstat), named on the console with one
 * write, read 512 bytes at a time into a buffer of its own level; each line
 * piece of at most 127 bytes goes to the output with one write, CR LF
 * included; a directive (the first '#' of a piece starts "#include", the
 * name stands between the next two double quotes) is expanded by
 * recursion. It leaves out what the benchmark's inputs never hold: CR,
 * 0x1A, NUL, malformed directives, and every message but the first line of
 * a failure. On such inputs its output file is incmerge's, byte for byte.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { read_size = 512, piece_size = 127 };

static int out_fd;

static void say(const char* text, const char* name) {
  char line[512];
  size_t a = strlen(text);
  size_t b = strnlen(name, sizeof line - a - 2);
  memcpy(line, text, a);
  memcpy(line + a, name, b);
  memcpy(line + a + b, "\r\n", 2);
  (void)!write(1, line, a + b + 2);
}

static int expand(const char* name);

/* 0 stops the whole expansion. `piece` has room for CR LF after `n`. */
static int handle_piece(char* piece, size_t n) {
  char* hash = memchr(piece, '#', n);
  if (hash != NULL && (size_t)(piece + n - hash) >= 8 &&
      memcmp(hash, "#include", 8) == 0) {
    char* end = piece + n;
    char* open = memchr(hash, '"', (size_t)(end - hash));
    char* close = open ? memchr(open + 1, '"', (size_t)(end - open - 1)) : 0;
    char name[piece_size + 1];
    if (close == NULL) {
      say("Error in #include:", "");
      return 0;
    }
    memcpy(name, open + 1, (size_t)(close - open - 1));
    name[close - open - 1] = '\0';
    return expand(name);
  }
  memcpy(piece + n, "\r\n", 2);
  (void)!write(out_fd, piece, n + 2);
  return 1;
}

static int expand(const char* name) {
  char buf[read_size];
  char piece[piece_size + 2];
  size_t len = 0;
  struct stat st;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0) {
    say("Can't open input file: ", name);
    return 0;
  }
  say("Reading file: ", name);
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) {
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      /* A full piece ends before the next byte, even before an LF, which
         then ends a piece of its own: an empty one. */
      int full = len == piece_size;
      if ((full || buf[i] == '\n') && !handle_piece(piece, len)) {
        close(fd);
        return 0;
      }
      if (full && buf[i] == '\n' && !handle_piece(piece, 0)) {
        close(fd);
        return 0;
      }
      if (full || buf[i] == '\n') {
        len = 0;
      }
      if (buf[i] != '\n') {
        piece[len++] = buf[i];
      }
    }
  }
  int ok = len == 0 || handle_piece(piece, len);
  close(fd);
  return ok;
}

int main(int argc, char* argv[]) {
  if (argc != 3) {
    say("Usage: floor", " infile outfile");
    return 1;
  }
  out_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0) {
    say("Can't open output file: ", argv[2]);
    return 1;
  }
  int ok = expand(argv[1]);
  close(out_fd);
  return ok ? 0 : 1;
}
