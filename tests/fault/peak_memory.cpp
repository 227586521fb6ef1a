// Runs a command and writes its peak resident memory, in KiB, to a file.
//
//   peak_memory REPORT COMMAND [ARG...]
//
// The command's standard streams and exit status pass through. This small
// process is the one that forks, because a child forked from a large one (a
// Python interpreter) starts with that one's peak and keeps it across exec.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fputs("usage: peak_memory REPORT COMMAND [ARG...]\n", stderr);
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
    std::perror("peak_memory");
    return 2;
  }
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr ||
      std::fprintf(report, "%ld\n", static_cast<long>(usage.ru_maxrss)) < 0 ||
      std::fclose(report) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}
