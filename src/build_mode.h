// Build mode: a merge for a build tool, whole or not at all, with the list
// of the files it read.
#pragma once

/// Merges `infile` into a new file that replaces `outfile` only once the
/// merge is whole, and writes `depfile` before: `outfile` as the target,
/// every file read as its prerequisites. A stopped merge changes no file.
/// Where no new file can take the output's place, the output is written in
/// place behind a list that has the next build merge again until the merge
/// is whole. Returns the exit status.
int build_merge(const char* depfile, const char* infile, const char* outfile);
