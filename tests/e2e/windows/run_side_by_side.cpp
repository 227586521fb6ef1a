// Test helper: starts COUNT copies of one command at once, waits for all of
// them, and shows each one's exit status on a line of its own, in the order
// they were started. The copies' standard output and error go to this
// helper's standard error; they read no input.
//
//   run_side_by_side COUNT PROGRAM [ARGUMENT...]
//
// Ends with 0 once every copy has ended, whatever their statuses.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char* argv[]) {
  constexpr int usage_status = 125;
  constexpr int start_failed_status = 126;
  constexpr int most = MAXIMUM_WAIT_OBJECTS;
  const int count = argc >= 3 ? std::atoi(argv[1]) : 0;
  if (count < 1 || count > most) {
    return usage_status;
  }
  std::string line;
  for (int i = 2; i < argc; ++i) {
    test_command_line::append_word(line, argv[i]);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Each copy is made suspended and all are let go together, so that their
  // merges overlap as much as the system lets them.
  std::vector<PROCESS_INFORMATION> copies;
  for (int i = 0; i < count; ++i) {
    std::string own_line = line;  // CreateProcessA may write to it
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, own_line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED, nullptr, nullptr, &startup,
                       &process) == 0) {
      std::fprintf(stderr, "copy %d not started: error %lu\n", i + 1,
                   static_cast<unsigned long>(GetLastError()));
      for (const PROCESS_INFORMATION& made : copies) {
        (void)TerminateProcess(made.hProcess, start_failed_status);
      }
      return start_failed_status;
    }
    copies.push_back(process);
  }
  for (const PROCESS_INFORMATION& copy : copies) {
    (void)ResumeThread(copy.hThread);
  }
  for (const PROCESS_INFORMATION& copy : copies) {
    DWORD status = start_failed_status;
    if (WaitForSingleObject(copy.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        GetExitCodeProcess(copy.hProcess, &status) == 0) {
      status = start_failed_status;
    }
    std::printf("%lu\n", static_cast<unsigned long>(status));
    (void)CloseHandle(copy.hThread);
    (void)CloseHandle(copy.hProcess);
  }
  return 0;
}
