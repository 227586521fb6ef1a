// Test helper: runs a Windows program without standard output, the way a
// parent process without a console may start it, and ends with its status.
//
//   run_without_stdout PROGRAM [ARGUMENT...]
#include <windows.h>

#include <string>

#include "command_line.h"

using test_command_line::append_word;

int main(int argc, char* argv[]) {
  constexpr int usage_status = 125;
  constexpr int start_failed_status = 126;
  if (argc < 2) {
    return usage_status;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    append_word(line, argv[i]);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process) == 0) {
    return start_failed_status;
  }
  DWORD status = start_failed_status;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process.hProcess, &status) == 0) {
    status = start_failed_status;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
