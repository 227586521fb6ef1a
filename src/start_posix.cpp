// The start of the program on POSIX systems, where the words of the command
// line arrive as the bytes the file system takes.
#include "main.h"

int main(int argc, char* argv[]) {
  return incmerge_main(argc, argv);
}
