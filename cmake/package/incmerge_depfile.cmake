# How incmerge_merge() writes names into a dependency file, for both the
# function (the output's own name, at configure time) and the script it runs
# (every file a merge read). Names are handled many at a time, one per line,
# so that a merge of thousands of parts costs a few string operations.
#
# The generator decides who reads the file. Ninja reads it itself; the
# other generators have CMake read it and write the names again into their
# own build files. Each reader can express only some names; for any other,
# the caller falls back to running the merge on every build.

# incmerge_depfile_untrackable(<generator> <out-var>)
#
# A regular expression that matches, within a text of names one per line,
# the first name the generator's reader cannot read back exactly.
function(incmerge_depfile_untrackable generator out_var)
  # Control characters, DEL, and a line end inside a name, which only the
  # lone CR of a directive can put there.
  string(ASCII 1 2 3 4 5 6 7 8 9 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25
         26 27 28 29 30 31 127 controls)
  if(generator MATCHES "Ninja")
    # Ninja ends a name at any of these and has no escape for them, nor for
    # a $ after a backslash.
    set(class "[${controls}\"&'*;<>?^`|]|\\\\[$]")
  else()
    # CMake takes a backslash for a folder separator, and the makefiles it
    # writes end a name at : ; | or make a pattern of %.
    set(class "[${controls}\\\\:;|%]")
  endif()
  set(${out_var} "(^|\n)([^\n]*(${class})[^\n]*)" PARENT_SCOPE)
endfunction()

# incmerge_depfile_escape(<generator> <names> <out-var>)
#
# <names> one per line, each followed by a line end, none untrackable; the
# result is the same lines escaped for the generator's reader.
function(incmerge_depfile_escape generator names out_var)
  string(REPLACE "$" "$$" names "${names}")
  if(generator MATCHES "Ninja")
    # Backslashes count only before a blank, # or :. Before a blank, 2N+1 of
    # them read as N and an escaped blank; before # or :, N+1 read as N and
    # the character. A name that ends in a backslash or a colon takes one
    # more colon, which the reader drops as the end of a target.
    string(REGEX REPLACE "(\\\\*) " "\\1\\1\\\\ " names "${names}")
    string(REGEX REPLACE "(\\\\*)([#:])" "\\1\\\\\\2" names "${names}")
    string(REGEX REPLACE "([\\\\:])\n" "\\1:\n" names "${names}")
  else()
    # No backslash gets this far.
    string(REGEX REPLACE "([ #])" "\\\\\\1" names "${names}")
  endif()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()
