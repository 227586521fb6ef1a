// The command's driver, which the entry point of each platform calls.
#pragma once

/// Runs the command on the words of its command line (word 0 is the name
/// it was invoked by), as 8-bit strings in the form the file system layer
/// takes names: as they come on POSIX systems, in UTF-8 on Windows. Returns
/// the exit status.
int incmerge_main(int argc, char* argv[]);
