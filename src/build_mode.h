// Build mode: a merge for a build tool, whole or not at all, with the list
// of the files it read.
#pragma once

#include "expand.h"

/// Merges `infile` into a new file that replaces `outfile` only once the
/// merge is whole, and writes `depfile` before: `outfile` as the target,
/// every file read as its prerequisites. A stopped merge changes no file.
/// Where no new file can take the output's place, the output is written in
/// place behind a list that has the next build merge again until the merge
/// is whole. Parts are searched for in `search` as expand_file() does, and
/// the list also names the folders where a file that appears later would be
/// read in a found part's stead. Returns the exit status.
int build_merge(const char* depfile, const char* infile, const char* outfile,
                const search_path& search);
