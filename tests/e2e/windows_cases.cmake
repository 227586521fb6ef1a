# End-to-end cases of the Windows build that a case directory cannot hold:
# absolute names with a drive letter, a process without standard output,
# infile and outfile spelled apart, a hidden output file, folders given by
# -C, and build mode, whose dependency file holds full names with the drive
# letter.
#
#   cmake -DBIN=<incmerge.exe> -DCASE=<name> -DSCRATCH=<dir>
#         -DEMULATOR=<command;args> -DLAUNCHER=<run_without_stdout.exe>
#         -P windows_cases.cmake
#
# Wine maps drive Z: to the root of the Linux file system, so a file at
# /a/b.txt is Z:\a\b.txt to the program.
cmake_minimum_required(VERSION 3.25)

foreach(required BIN CASE SCRATCH LAUNCHER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "windows_cases.cmake needs -D${required}=...")
  endif()
endforeach()

set(failures "")
include("${CMAKE_CURRENT_LIST_DIR}/../table.cmake")

function(dos_path path out_var)
  string(REPLACE "/" "\\" dos "Z:${path}")
  set(${out_var} "${dos}" PARENT_SCOPE)
endfunction()

# expect_bytes(<what> <file> <bytes>...): the file holds exactly these
# bytes, the pieces joined (none of them may hold a ';').
function(expect_bytes what file bytes)
  string(CONCAT bytes "${bytes}" ${ARGN})
  file(WRITE "${SCRATCH}/expected" "${bytes}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                          "${SCRATCH}/expected" "${file}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    set(actual "(missing)")
    if(EXISTS "${file}")
      file(READ "${file}" actual HEX)
    endif()
    string(HEX "${bytes}" expected)
    set(failures "${failures}\n  ${what}: expected ${expected}, got ${actual}"
        PARENT_SCOPE)
  endif()
endfunction()

function(expect_status actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    set(failures "${failures}\n  exit status ${actual}, expected ${expected}"
        PARENT_SCOPE)
  endif()
endfunction()

# Runs the program under the emulator in the tree (or in the directory in
# the variable `here`, when set); standard input is empty and standard
# output goes to SCRATCH/console.
function(run status_var)
  if(NOT DEFINED here)
    set(here "${tree}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${ARGN}
                  WORKING_DIRECTORY "${here}"
                  INPUT_FILE "${SCRATCH}/no_input"
                  OUTPUT_FILE "${SCRATCH}/console"
                  ERROR_FILE "${SCRATCH}/errors"
                  RESULT_VARIABLE status)
  set(${status_var} "${status}" PARENT_SCOPE)
endfunction()

# expect_tree(<what> <paths>...): the tree holds exactly these paths, folders
# and hidden files included.
function(expect_tree what)
  file(GLOB_RECURSE paths LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  list(SORT paths)
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT paths STREQUAL expected)
    string(CONCAT failures "${failures}\n  ${what}: the tree holds "
                  "[${paths}], expected [${expected}]")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# expect_same_file(<what> <expected file> <file>): both hold the same bytes.
function(expect_same_file what expected file)
  foreach(name IN ITEMS expected file)
    set(${name}_bytes "(missing)")
    if(EXISTS "${${name}}")
      file(READ "${${name}}" ${name}_bytes HEX)
    endif()
  endforeach()
  if(NOT expected_bytes STREQUAL file_bytes)
    string(CONCAT failures "${failures}\n  ${what}: expected "
                  "${expected_bytes}, got ${file_bytes}")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# The list that build mode writes for `target` and its `parts`.
function(dependency_list target parts out_var)
  set(list "${target}:")
  foreach(part IN LISTS parts)
    string(APPEND list " \\\n  ${part}")
  endforeach()
  string(APPEND list "\n")
  foreach(part IN LISTS parts)
    string(APPEND list "\n${part}:\n")
  endforeach()
  set(${out_var} "${list}" PARENT_SCOPE)
endfunction()

# A name as a dependency file writes it: "\ " for a blank.
function(depfile_name name out_var)
  string(REPLACE " " "\\ " name "${name}")
  set(${out_var} "${name}" PARENT_SCOPE)
endfunction()

set(tree "${SCRATCH}/tree")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${tree}/sub")
file(WRITE "${SCRATCH}/no_input" "")
dos_path("${tree}" dos_tree)

if(CASE STREQUAL "drive_letter_paths")
  # Every name absolute, with a drive letter: the command line's two and the
  # directive's.
  set(part "${dos_tree}\\sub\\part.txt")
  file(WRITE "${tree}/in.txt" "top\r\n#include \"${part}\"\r\nend\r\n")
  file(WRITE "${tree}/sub/part.txt" "part\n")
  run(status "${BIN}" "${dos_tree}\\in.txt" "${dos_tree}\\sub\\out.txt")
  expect_status("${status}" 0)
  expect_bytes("output file" "${tree}/sub/out.txt" "top\r\npart\r\nend\r\n")
  expect_bytes("standard output" "${SCRATCH}/console"
               "Reading file: ${dos_tree}\\in.txt\r\nReading file: ${part}\r\n")
elseif(CASE STREQUAL "stdout_missing")
  # Started with no standard output handle at all: the messages vanish, and
  # none of them lands in the output file; the run is otherwise the same.
  file(WRITE "${tree}/in.txt" "top\r\n#include \"part.txt\"\r\nend\r\n")
  file(WRITE "${tree}/part.txt" "part\r\n")
  # The launcher starts the program by its Windows name.
  dos_path("${BIN}" program)
  run(status "${LAUNCHER}" "${program}" in.txt out.txt)
  expect_status("${status}" 0)
  expect_bytes("output file" "${tree}/out.txt" "top\r\npart\r\nend\r\n")
  expect_bytes("standard output" "${SCRATCH}/console" "")
  # The same without the directive's file: the error message vanishes too,
  # and only the status tells that the expansion stopped.
  file(REMOVE "${tree}/part.txt")
  run(status "${LAUNCHER}" "${program}" in.txt out.txt)
  expect_status("${status}" 1)
  expect_bytes("output file after the failure" "${tree}/out.txt" "top\r\n")
  # The usage line is lost the same way; the status still tells.
  run(status "${LAUNCHER}" "${program}" in.txt)
  expect_status("${status}" 1)
  expect_bytes("standard output" "${SCRATCH}/console" "")
elseif(CASE STREQUAL "infile_is_outfile_spellings")
  # infile and outfile name one file, spelled as only Windows spells it:
  # refused before the file is emptied, and it keeps every byte.
  set(source "was here\r\n#include \"other.txt\"\r\n")
  file(WRITE "${tree}/other.txt" "never read\r\n")
  # Columns: infile, outfile. A quoted table, for the tree's name.
  table_read(spellings 2 "
    doc.txt                | DOC.TXT
    doc.txt                | .\\doc.txt
    sub\\..\\doc.txt        | doc.txt
    ${dos_tree}\\doc.txt  | doc.txt
    doc.txt                | ${dos_tree}/Doc.txt
  ")
  foreach(row RANGE 1 ${spellings_rows})
    table_ran(spellings)
    set(infile "${spellings_${row}_1}")
    set(outfile "${spellings_${row}_2}")
    file(WRITE "${tree}/doc.txt" "${source}")
    run(status "${BIN}" "${infile}" "${outfile}")
    expect_status("${status}" 1)
    expect_bytes("standard output for ${infile} ${outfile}"
                 "${SCRATCH}/console"
                 "Can't include output file: ${infile}\r\n")
    expect_bytes("doc.txt after ${infile} ${outfile}" "${tree}/doc.txt"
                 "${source}")
    # Build mode refuses the same, and leaves neither a dependency file nor
    # the new output file behind.
    run(status "${BIN}" --depfile deps.d "${infile}" "${outfile}")
    expect_status("${status}" 1)
    expect_bytes("standard output for --depfile ${infile} ${outfile}"
                 "${SCRATCH}/console"
                 "Can't include output file: ${infile}\r\n")
    expect_bytes("doc.txt after --depfile ${infile} ${outfile}"
                 "${tree}/doc.txt" "${source}")
    expect_tree("after --depfile ${infile} ${outfile}" doc.txt other.txt sub)
  endforeach()
  table_expect_all_ran(spellings)
elseif(CASE STREQUAL "hidden_outfile")
  # An existing hidden output file is written like any other.
  file(WRITE "${tree}/in.txt" "new\r\n")
  file(WRITE "${tree}/out.txt" "old contents, longer than the new\r\n")
  dos_path("${tree}/out.txt" dos_out)
  run(status attrib +h "${dos_out}")
  run(status attrib "${dos_out}")
  file(READ "${SCRATCH}/console" attributes)
  if(NOT attributes MATCHES "^[A-Z ]*H")
    string(APPEND failures "\n  out.txt is not hidden: ${attributes}")
  endif()
  run(status "${BIN}" in.txt out.txt)
  expect_status("${status}" 0)
  expect_bytes("output file" "${tree}/out.txt" "new\r\n")
  expect_bytes("standard output" "${SCRATCH}/console"
               "Reading file: in.txt\r\n")
elseif(CASE STREQUAL "utf8_command_line")
  # Words with characters outside the ANSI code page reach the program
  # whole: the name it was started by, in the usage line, and file names.
  set(program "${tree}/инкмерж 漢字.exe")
  file(COPY_FILE "${BIN}" "${program}")
  dos_path("${program}" dos_program)
  run(status "${program}" "Привет 𝄞.txt")
  expect_status("${status}" 1)
  expect_bytes("usage line" "${SCRATCH}/console"
               "Usage: ${dos_program} infile outfile\r\n")
  file(WRITE "${tree}/Привет 𝄞.txt" "Ω\r\n")
  run(status "${BIN}" "Привет 𝄞.txt" "出力 ✓.txt")
  expect_status("${status}" 0)
  expect_bytes("standard output" "${SCRATCH}/console"
               "Reading file: Привет 𝄞.txt\r\n")
  expect_bytes("output file" "${tree}/出力 ✓.txt" "Ω\r\n")
elseif(CASE STREQUAL "long_paths")
  # Full paths past the classic limit of 259 characters: relative names
  # from a deep working directory, and absolute ones with a drive letter.
  string(REPEAT "d" 50 part)
  set(here "${tree}")
  dos_path("${here}" dos_here)
  string(LENGTH "${dos_here}" length)
  while(length LESS 160)
    string(APPEND here "/${part}")
    string(LENGTH "${here}" length)
  endwhile()
  set(leaf "${part}/${part}/leaf.txt")  # 110 characters: a directive fits
  file(WRITE "${here}/${leaf}" "leaf\r\n")
  file(WRITE "${here}/in.txt" "top\r\n#include \"${leaf}\"\r\nend\r\n")
  dos_path("${here}/${leaf}" dos_leaf)
  string(LENGTH "${dos_leaf}" full_length)
  if(full_length LESS 260)
    message(FATAL_ERROR "the test's path is only ${full_length} long")
  endif()
  run(status "${BIN}" in.txt "${part}/${part}/out.txt")
  expect_status("${status}" 0)
  expect_bytes("output file, relative names" "${here}/${part}/${part}/out.txt"
               "top\r\nleaf\r\nend\r\n")
  expect_bytes("standard output, relative names" "${SCRATCH}/console"
               "Reading file: in.txt\r\nReading file: ${leaf}\r\n")
  dos_path("${here}/${part}/${part}/absolute.txt" dos_out)
  run(status "${BIN}" "${dos_leaf}" "${dos_out}")
  expect_status("${status}" 0)
  expect_bytes("output file, absolute names"
               "${here}/${part}/${part}/absolute.txt" "leaf\r\n")
  expect_bytes("standard output, absolute names" "${SCRATCH}/console"
               "Reading file: ${dos_leaf}\r\n")
elseif(CASE STREQUAL "search_folders")
  # -I folders named as every name is: with a drive letter and a name in
  # UTF-8 outside ASCII, with "\" or "/" between folders, past 260
  # characters. A part found in one is named as opened, the folder as
  # given and a "/" unless it ends in a separator; the list names it and
  # each folder searched before where a file of its name would be read
  # first (the folder "sub" for "sub\\b.txt"), each without an end
  # separator.
  set(wide "поиск 漢字")
  file(WRITE "${tree}/${wide}/a.txt" "A\r\n")
  string(REPEAT "d" 50 part)
  set(deep "${tree}")
  dos_path("${deep}" dos_deep)
  string(LENGTH "${dos_deep}" length)
  while(length LESS 240)
    string(APPEND deep "/${part}")
    string(LENGTH "${deep}" length)
  endwhile()
  file(WRITE "${deep}/sub/b.txt" "B\r\n")
  file(WRITE "${tree}/lib/common/c.txt" "C\r\n")
  file(WRITE "${tree}/in.txt" "top\r\n#include \"a.txt\"\r\n"
                              "#include \"sub\\b.txt\"\r\n"
                              "#include \"c.txt\"\r\nend\r\n")
  dos_path("${tree}/${wide}" dos_wide)
  set(forward "Z:${deep}")
  dos_path("${deep}/sub/b.txt" dos_b)
  string(LENGTH "${dos_b}" full_length)
  if(full_length LESS 260)
    message(FATAL_ERROR "the test's path is only ${full_length} long")
  endif()
  file(MAKE_DIRECTORY "${tree}/deps")
  foreach(options IN ITEMS "" "--depfile;deps\\out.d")
    run(status "${BIN}" ${options} -I "${dos_wide}" "-I${forward}/"
        --include-directory=lib\\common in.txt out.txt)
    expect_status("${status}" 0)
    expect_bytes("output file, ${options}" "${tree}/out.txt"
                 "top\r\nA\r\nB\r\nC\r\nend\r\n")
    expect_bytes("standard output, ${options}" "${SCRATCH}/console"
                 "Reading file: in.txt\r\n"
                 "Reading file: ${dos_wide}/a.txt\r\n"
                 "Reading file: ${forward}/sub\\b.txt\r\n"
                 "Reading file: lib\\common/c.txt\r\n")
  endforeach()
  depfile_name("Z:${tree}" root)
  depfile_name("Z:${tree}/${wide}" wide_root)
  dependency_list(out.txt
    "${root}/in.txt;${root};${wide_root}/a.txt;${root}/sub;${wide_root};Z:${deep}/sub/b.txt;Z:${deep};${root}/lib/common/c.txt"
    expected)
  expect_bytes("dependency file" "${tree}/deps/out.d" "${expected}")
elseif(CASE STREQUAL "folder_option")
  # -C with a folder named in UTF-8 outside ASCII, as every name: the
  # console, the output and the list are those of the run started in it.
  set(folder "книга 漢字")
  set(book "${tree}/${folder}")
  file(WRITE "${book}/in.txt" "top\r\n#include \"ч\\часть.txt\"\r\n")
  file(WRITE "${book}/ч/часть.txt" "part\r\n")
  depfile_name("Z:${book}" root)
  dependency_list(out.txt "${root}/in.txt;${root}/ч/часть.txt" list)
  foreach(options IN ITEMS "" "--depfile;out.d")
    run(status "${BIN}" -C "${folder}" ${options} in.txt out.txt)
    expect_status("${status}" 0)
    expect_bytes("output file, -C ${folder} ${options}" "${book}/out.txt"
                 "top\r\npart\r\n")
    foreach(name IN ITEMS out.txt out.d)
      file(REMOVE "${SCRATCH}/moved.${name}")
      if(EXISTS "${book}/${name}")
        file(RENAME "${book}/${name}" "${SCRATCH}/moved.${name}")
      endif()
    endforeach()
    file(RENAME "${SCRATCH}/console" "${SCRATCH}/moved.console")
    set(here "${book}")
    run(status "${BIN}" ${options} in.txt out.txt)
    unset(here)
    expect_status("${status}" 0)
    set(against "-C ${folder} ${options} against the run started there")
    foreach(name IN ITEMS out.txt out.d)
      expect_same_file("${name}, ${against}" "${book}/${name}"
                       "${SCRATCH}/moved.${name}")
    endforeach()
    expect_same_file("standard output, ${against}" "${SCRATCH}/console"
                     "${SCRATCH}/moved.console")
  endforeach()
  expect_bytes("dependency file" "${book}/out.d" "${list}")
  # A folder whose full path passes 260 characters, named from the tree and
  # in full with its drive letter, after another folder: Wine, as Windows
  # does where long paths are enabled, keeps it as the current folder, and
  # the names taken from it open whole.
  string(REPEAT "d" 50 part)
  set(long_folder "${tree}")
  set(long_relative ".")
  string(LENGTH "Z:${long_folder}" length)
  while(length LESS 270)
    string(APPEND long_folder "/${part}")
    string(APPEND long_relative "\\${part}")
    string(LENGTH "Z:${long_folder}" length)
  endwhile()
  dos_path("${long_folder}" dos_long_folder)
  file(WRITE "${long_folder}/in.txt" "long\r\n#include \"${part}/leaf.txt\"\r\n")
  file(WRITE "${long_folder}/${part}/leaf.txt" "leaf\r\n")
  set(parts "Z:${long_folder}/in.txt" "Z:${long_folder}/${part}/leaf.txt")
  dependency_list(out.txt "${parts}" list)
  foreach(folders IN ITEMS "-C;${long_relative}"
                           "-C;${folder};-C;${dos_long_folder}")
    file(REMOVE "${long_folder}/out.txt" "${long_folder}/out.d")
    run(status "${BIN}" ${folders} --depfile out.d in.txt out.txt)
    expect_status("${status}" 0)
    expect_bytes("standard output, ${folders}" "${SCRATCH}/console"
                 "Reading file: in.txt\r\nReading file: ${part}/leaf.txt\r\n")
    expect_bytes("output file, ${folders}" "${long_folder}/out.txt"
                 "long\r\nleaf\r\n")
    expect_bytes("dependency file, ${folders}" "${long_folder}/out.d"
                 "${list}")
  endforeach()
elseif(CASE STREQUAL "console_shows_text")
  # On a real console (Wine makes one on a pseudo-terminal, which `script`
  # provides) names read as the characters they are: UTF-8 ones, and one
  # in the ANSI code page. The console's own escape sequences and CRs are
  # left out of the comparison.
  find_program(SCRIPT script REQUIRED)
  file(WRITE "${tree}/in.txt"
       "#include \"é.txt\"\r\n#include \"漢字.txt\"\r\n")
  string(ASCII 233 latin1_e_acute)
  file(APPEND "${tree}/in.txt" "#include \"${latin1_e_acute}.txt\"\r\n")
  file(WRITE "${tree}/é.txt" "e\r\n")
  file(WRITE "${tree}/漢字.txt" "kanji\r\n")
  set(command "")
  foreach(word IN LISTS EMULATOR ITEMS "${BIN}" in.txt out.txt)
    string(APPEND command "'${word}' ")
  endforeach()
  execute_process(COMMAND "${SCRIPT}" -qec "${command}" /dev/null
                  WORKING_DIRECTORY "${tree}"
                  INPUT_FILE "${SCRATCH}/no_input"
                  OUTPUT_VARIABLE shown ERROR_VARIABLE errors
                  RESULT_VARIABLE status TIMEOUT 120)
  expect_status("${status}" 0)
  string(ASCII 27 escape)
  string(ASCII 7 bell)
  string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" shown "${shown}")
  string(REGEX REPLACE "${escape}\\][^${bell}]*${bell}" "" shown "${shown}")
  string(REPLACE "\r" "" shown "${shown}")
  set(expected "Reading file: in.txt\nReading file: é.txt\n"
               "Reading file: 漢字.txt\nReading file: é.txt\n")
  string(CONCAT expected ${expected})
  if(NOT shown STREQUAL expected)
    string(APPEND failures "\n  the console showed:\n${shown}\n"
                           "  expected:\n${expected}")
  endif()
  expect_bytes("output file" "${tree}/out.txt" "e\r\nkanji\r\ne\r\n")
elseif(CASE STREQUAL "build_mode_depfile")
  # Build mode on names in subfolders, written with backslashes and with
  # slashes, with a blank and other marks: the new output replaces the old one
  # whole, and the dependency file names each part once, by its full name
  # with the drive letter and '/' between folders. The old dependency file
  # is replaced too, and nothing else is left in the tree.
  file(MAKE_DIRECTORY "${tree}/sub/deeper" "${tree}/out dir" "${tree}/deps")
  file(WRITE "${tree}/in.txt" "top\r\n#include \"sub\\part one.txt\"\r\n"
                              "#include \"sub/x@1{2}.txt\"\r\nend\r\n")
  file(WRITE "${tree}/sub/part one.txt"
       "one\r\n#include \"sub\\deeper\\..\\x@1{2}.txt\"\r\n")
  file(WRITE "${tree}/sub/x@1{2}.txt" "x\n")
  file(WRITE "${tree}/out dir/merged.txt" "old output, longer than the new\r\n")
  # A list as build mode writes it: only such a file is written over.
  file(WRITE "${tree}/deps/merged.d"
       "merged.txt: \\\n  /old/in.txt\n\n/old/in.txt:\n")
  run(status "${BIN}" --depfile "deps\\merged.d" in.txt "out dir\\merged.txt")
  expect_status("${status}" 0)
  expect_bytes("standard output" "${SCRATCH}/console"
               "Reading file: in.txt\r\nReading file: sub\\part one.txt\r\n"
               "Reading file: sub\\deeper\\..\\x@1{2}.txt\r\n"
               "Reading file: sub/x@1{2}.txt\r\n")
  expect_bytes("output file" "${tree}/out dir/merged.txt"
               "top\r\none\r\nx\r\nx\r\nend\r\n")
  depfile_name("Z:${tree}" root)
  set(parts "${root}/in.txt" "${root}/sub/part\\ one.txt"
            "${root}/sub/x@1{2}.txt")
  dependency_list("out\\ dir/merged.txt" "${parts}" expected)
  expect_bytes("dependency file" "${tree}/deps/merged.d" "${expected}")
  expect_tree("after the merge" deps deps/merged.d in.txt "out dir"
              "out dir/merged.txt" sub sub/deeper "sub/part one.txt"
              "sub/x@1{2}.txt")
elseif(CASE STREQUAL "build_mode_failed_merge")
  # A part that is missing stops the merge after more than one block of
  # the new output was written: the previous output stays as it was, no
  # dependency file appears, and the new file beside the output is gone.
  # So it is when the dependency file cannot be written.
  file(MAKE_DIRECTORY "${tree}/out dir")
  string(REPEAT "0123456789abcdef" 4 line)
  string(REPEAT "${line}\r\n" 2048 big)  # 132 KiB
  file(WRITE "${tree}/sub/big.txt" "${big}")
  file(WRITE "${tree}/in.txt" "top\r\n#include \"sub\\big.txt\"\r\n"
                              "#include \"sub\\missing.txt\"\r\nend\r\n")
  file(WRITE "${tree}/out dir/merged.txt" "previous\r\n")
  set(paths in.txt "out dir" "out dir/merged.txt" sub sub/big.txt)
  run(status "${BIN}" --depfile merged.d in.txt "out dir\\merged.txt")
  expect_status("${status}" 1)
  expect_bytes("standard output" "${SCRATCH}/console"
               "Reading file: in.txt\r\nReading file: sub\\big.txt\r\n"
               "Can't open input file: sub\\missing.txt\r\n")
  expect_bytes("output file" "${tree}/out dir/merged.txt" "previous\r\n")
  expect_tree("after the failed merge" ${paths})
  # The merge itself succeeds now; the dependency file's folder is missing.
  file(WRITE "${tree}/sub/missing.txt" "found\r\n")
  list(APPEND paths sub/missing.txt)
  run(status "${BIN}" --depfile "none\\merged.d" in.txt "out dir\\merged.txt")
  expect_status("${status}" 1)
  expect_bytes("standard output, no folder for the dependency file"
               "${SCRATCH}/console"
               "Reading file: in.txt\r\nReading file: sub\\big.txt\r\n"
               "Reading file: sub\\missing.txt\r\n"
               "Can't create dependency file in this folder, choose one you "
               "may write: none\r\n")
  expect_bytes("output file after the unwritten dependency file"
               "${tree}/out dir/merged.txt" "previous\r\n")
  expect_tree("after the unwritten dependency file" ${paths})
elseif(CASE STREQUAL "build_mode_depfile_spellings")
  # A dependency file named as the input or as the output, in a spelling
  # of its own, would be lost under the output: refused, nothing written.
  # A missing output has no identity yet, so its name is compared, with
  # letters of either case alike.
  # Columns: the dependency file, outfile.
  table_read(spellings 2 "
    IN.TXT                | out.txt
    OUT.TXT               | out.txt
    out.txt.              | out.txt
    sub\\..\\Out.txt       | out.txt
    ${dos_tree}\\OUT.txt | out.txt
  ")
  foreach(row RANGE 1 ${spellings_rows})
    table_ran(spellings)
    set(depfile "${spellings_${row}_1}")
    set(outfile "${spellings_${row}_2}")
    file(REMOVE_RECURSE "${tree}")  # each spelling in a tree of its own
    file(MAKE_DIRECTORY "${tree}/sub")
    file(WRITE "${tree}/in.txt" "in\r\n")
    run(status "${BIN}" --depfile "${depfile}" in.txt "${outfile}")
    expect_status("${status}" 1)
    expect_bytes("standard output for --depfile ${depfile} in.txt ${outfile}"
                 "${SCRATCH}/console" "Can't write dependency file over "
                 "input or output file: ${depfile}\r\n")
    expect_tree("after --depfile ${depfile} in.txt ${outfile}" in.txt sub)
    expect_bytes("in.txt after --depfile ${depfile}" "${tree}/in.txt"
                 "in\r\n")
  endforeach()
  table_expect_all_ran(spellings)
elseif(CASE STREQUAL "build_mode_drive_relative")
  # A name with a drive letter but no folder after it ("Z:part.txt") names a
  # file in that drive's current folder. A part so named is listed by its
  # full name; the drive letter's case does not make one part two. An
  # output so named has no name a build tool could match, and is refused
  # before anything is written.
  file(WRITE "${tree}/in.txt" "top\r\n#include \"Z:part.txt\"\r\n"
                              "#include \"z:sub\\other.txt\"\r\n"
                              "#include \"${dos_tree}\\sub\\other.txt\"\r\n"
                              "end\r\n")
  file(WRITE "${tree}/part.txt" "part\r\n")
  file(WRITE "${tree}/sub/other.txt" "other\r\n")
  run(status "${BIN}" --depfile "Z:deps.d" in.txt out.txt)
  expect_status("${status}" 0)
  expect_bytes("output file" "${tree}/out.txt"
               "top\r\npart\r\nother\r\nother\r\nend\r\n")
  set(parts "Z:${tree}/in.txt" "Z:${tree}/part.txt" "Z:${tree}/sub/other.txt")
  dependency_list("out.txt" "${parts}" expected)
  expect_bytes("dependency file" "${tree}/deps.d" "${expected}")
  file(REMOVE "${tree}/out.txt" "${tree}/deps.d")
  run(status "${BIN}" --depfile deps.d in.txt "Z:out.txt")
  expect_status("${status}" 1)
  expect_bytes("standard output for the output Z:out.txt" "${SCRATCH}/console"
               "Can't name output file in dependency file: Z:out.txt\r\n")
  expect_tree("after the output Z:out.txt" in.txt part.txt sub sub/other.txt)
elseif(CASE STREQUAL "build_mode_keeps_attributes")
  # The new output takes the old one's attributes. An output with a second
  # name is written in place, so that both names show the new text.
  file(WRITE "${tree}/in.txt" "new\r\n")
  file(WRITE "${tree}/out.txt" "old contents, longer than the new\r\n")
  dos_path("${tree}/out.txt" dos_out)
  run(status attrib +h "${dos_out}")  # Wine's attrib sets one at a time
  run(status attrib +s "${dos_out}")
  run(status attrib "${dos_out}")
  file(READ "${SCRATCH}/console" attributes)
  if(NOT attributes MATCHES "^[A-Z ]*S[A-Z ]*H")
    message(FATAL_ERROR "out.txt is not hidden and system: ${attributes}")
  endif()
  run(status "${BIN}" --depfile out.d in.txt out.txt)
  expect_status("${status}" 0)
  expect_bytes("output file" "${tree}/out.txt" "new\r\n")
  run(status attrib "${dos_out}")
  file(READ "${SCRATCH}/console" attributes)
  if(NOT attributes MATCHES "^[A-Z ]*S[A-Z ]*H")
    string(APPEND failures "\n  out.txt lost its attributes: ${attributes}")
  endif()
  # A plain output stays plain, though its new file's name starts with a dot.
  file(WRITE "${tree}/plain.txt" "old\r\n")
  run(status "${BIN}" --depfile plain.d in.txt plain.txt)
  expect_status("${status}" 0)
  dos_path("${tree}/plain.txt" dos_plain)
  run(status attrib "${dos_plain}")
  file(READ "${SCRATCH}/console" attributes)
  if(NOT attributes MATCHES "^[A ]*Z:")
    string(APPEND failures "\n  plain.txt gained attributes: ${attributes}")
  endif()
  file(WRITE "${tree}/linked.txt" "old contents, longer than the new\r\n")
  file(CREATE_LINK "${tree}/linked.txt" "${tree}/second.txt")
  run(status "${BIN}" --depfile linked.d in.txt linked.txt)
  expect_status("${status}" 0)
  expect_bytes("output file with a second name" "${tree}/linked.txt" "new\r\n")
  expect_bytes("its second name" "${tree}/second.txt" "new\r\n")
  expect_tree("after the merges" in.txt linked.d linked.txt out.d out.txt
              plain.d plain.txt second.txt sub)
elseif(CASE STREQUAL "build_mode_removes_abandoned_copies")
  # A merge killed outright leaves its new file beside the output; the next
  # merge of that output removes it, and nothing that only looks alike.
  file(WRITE "${tree}/in.txt" "new\r\n")
  file(WRITE "${tree}/out.txt" "old\r\n")
  set(abandoned ".out.txt.incmerge-0123456789abcdef"
                ".out.txt.incmerge-fedcba9876543210")
  set(alike ".out.txt.incmerge-0123456789abcdeg" ".out.txt.incmerge-012345"
            ".in.txt.incmerge-0123456789abcdef" "out.txt.incmerge-0123456789abcdef")
  foreach(name IN LISTS abandoned alike)
    file(WRITE "${tree}/${name}" "a copy\r\n")
  endforeach()
  run(status "${BIN}" --depfile out.d in.txt out.txt)
  expect_status("${status}" 0)
  expect_bytes("output file" "${tree}/out.txt" "new\r\n")
  expect_tree("after the merge" ${alike} in.txt out.d out.txt sub)
elseif(CASE STREQUAL "build_mode_interrupted")
  # Ctrl-C on the console while build mode waits for a part: the merge
  # ends, its new file goes with it, and the output and the dependency file
  # are as they were. The part is a pipe whose writer never finishes, so
  # the merge is surely under way when the Ctrl-C comes. Wine makes the
  # console on a pseudo-terminal that `script` provides.
  find_program(SCRIPT script REQUIRED)
  find_program(BASH bash REQUIRED)
  file(WRITE "${tree}/in.txt" "top\r\n#include \"part.txt\"\r\nend\r\n")
  file(WRITE "${tree}/out.txt" "old\r\n")
  set(command "")
  foreach(word IN LISTS EMULATOR ITEMS "${BIN}" --depfile out.d in.txt out.txt)
    string(APPEND command "'${word}' ")
  endforeach()
  # Up to a minute for each wait: a bound on a hang, never a measure.
  set(shell [=[
    set -u
    mkfifo part.txt
    (while :; do printf 'line\r\n'; sleep 1; done > part.txt) 2>/dev/null &
    writer=$!
    new_file() { ls -A | grep -q '^\.out\.txt\.incmerge-'; }
    {
      for i in $(seq 600); do new_file && break; sleep 0.1; done
      ls -A > "$0/during"
      printf '\003'
      for i in $(seq 600); do new_file || break; sleep 0.1; done
    } | script -qec "$1" /dev/null > "$0/console" 2>&1
    kill "$writer" 2>/dev/null
    wait
  ]=])
  execute_process(COMMAND "${BASH}" -c "${shell}" "${SCRATCH}" "${command}"
                  WORKING_DIRECTORY "${tree}" TIMEOUT 300
                  RESULT_VARIABLE status)
  file(READ "${SCRATCH}/during" during)
  if(NOT during MATCHES "(^|\n)\\.out\\.txt\\.incmerge-[0-9a-f]+\n")
    string(APPEND failures "\n  no new file while the merge ran: ${during}")
  endif()
  expect_bytes("output file" "${tree}/out.txt" "old\r\n")
  expect_tree("after Ctrl-C" in.txt out.txt part.txt sub)
elseif(CASE STREQUAL "build_mode_concurrent_merges")
  # Merges of one output and one list started together, as a build tool
  # that runs two rules for one file may: each new file takes its name while
  # the others still look at or read the file it replaces. Every merge ends
  # well, and the output and the list are whole. The input changes between
  # rounds, so that each round replaces both.
  file(WRITE "${tree}/part.txt" "part\r\n")
  file(WRITE "${tree}/other.txt" "other\r\n")
  dos_path("${BIN}" program)
  depfile_name("Z:${tree}" root)
  foreach(round RANGE 1 6)
    math(EXPR odd "${round} % 2")
    if(odd)
      file(WRITE "${tree}/in.txt" "top\r\n#include \"part.txt\"\r\n")
      set(merged "top\r\npart\r\n")
      set(parts "${root}/in.txt" "${root}/part.txt")
    else()
      file(WRITE "${tree}/in.txt"
           "top\r\n#include \"part.txt\"\r\n#include \"other.txt\"\r\n")
      set(merged "top\r\npart\r\nother\r\n")
      set(parts "${root}/in.txt" "${root}/part.txt" "${root}/other.txt")
    endif()
    run(status "${SIDE_BY_SIDE}" 6 "${program}" --depfile out.d in.txt out.txt)
    expect_status("${status}" 0)
    expect_bytes("statuses of round ${round}" "${SCRATCH}/console"
                 "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n")
    expect_bytes("output file after round ${round}" "${tree}/out.txt"
                 "${merged}")
    dependency_list(out.txt "${parts}" list)
    expect_bytes("dependency file after round ${round}" "${tree}/out.d"
                 "${list}")
  endforeach()
  expect_tree("after the concurrent merges" in.txt other.txt out.d out.txt
              part.txt sub)
  # One merge waits for a part that a pipe gives (its writer holds it), while
  # six others of the same output end: its new file is left alone, and once
  # the part is whole it replaces what the others made.
  find_program(BASH bash REQUIRED)
  file(WRITE "${tree}/paused.txt" "top\r\n#include \"part.fifo\"\r\nend\r\n")
  set(paused "")
  foreach(word IN LISTS EMULATOR ITEMS "${BIN}" --depfile out.d paused.txt
                                      out.txt)
    string(APPEND paused "'${word}' ")
  endforeach()
  set(others "")
  foreach(word IN LISTS EMULATOR ITEMS "${SIDE_BY_SIDE}" 6 "${program}"
                                      --depfile out.d in.txt out.txt)
    string(APPEND others "'${word}' ")
  endforeach()
  # Up to a minute for the paused merge to make its new file: a bound on a
  # hang, never a measure. Only this shell holds the pipe open for writing,
  # so that closing it ends the part.
  set(shell [=[
    set -u
    mkfifo part.fifo || exit 1
    exec 3<>part.fifo
    printf 'first line\r\n' >&3
    eval "$1" > "$0/paused-console" 2>&1 < /dev/null 3>&- &
    paused=$!
    new_file() { ls -A | grep -q '^\.out\.txt\.incmerge-'; }
    for i in $(seq 600); do new_file && break; sleep 0.1; done
    ls -A > "$0/during"
    eval "$2" > "$0/others" 2> "$0/others-said" < /dev/null 3>&-
    exec 3>&-
    wait "$paused"
    echo $? > "$0/paused-status"
  ]=])
  execute_process(COMMAND "${BASH}" -c "${shell}" "${SCRATCH}" "${paused}"
                          "${others}"
                  WORKING_DIRECTORY "${tree}" TIMEOUT 300
                  RESULT_VARIABLE status)
  expect_status("${status}" 0)
  file(READ "${SCRATCH}/during" during)
  if(NOT during MATCHES "(^|\n)\\.out\\.txt\\.incmerge-[0-9a-f]+\n")
    string(APPEND failures "\n  no new file of the paused merge: ${during}")
  endif()
  expect_bytes("statuses beside the paused merge" "${SCRATCH}/others"
               "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n")
  expect_bytes("status of the paused merge" "${SCRATCH}/paused-status" "0\n")
  expect_bytes("output file after the paused merge" "${tree}/out.txt"
               "top\r\nfirst line\r\nend\r\n")
  dependency_list(out.txt "${root}/paused.txt;${root}/part.fifo" list)
  expect_bytes("dependency file after the paused merge" "${tree}/out.d"
               "${list}")
  expect_tree("after the paused merge" in.txt other.txt out.d out.txt
              part.fifo part.txt paused.txt sub)
else()
  message(FATAL_ERROR "no Windows case named '${CASE}'")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "case ${CASE} failed:${failures}")
endif()
