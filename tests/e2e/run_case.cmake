# Runs the incmerge binary on one end-to-end case and checks every byte of it.
#
#   cmake -DBIN=<binary> -DCASE=<case dir> -DSCRATCH=<dir> [-DTREE=<dir>]
#         [-DEXPECTED_OUT=<file>] [-DEMULATOR=<command;args>]
#         [-DPROGRAM_NAME=<name>] [-DDRIVE=<drive>] -P run_case.cmake
#
# The case directory holds
#   args              the arguments, one per line; an empty line is an empty
#                     argument
#   expected_console  the exact bytes of standard output; "@PROGRAM@" in it
#                     stands for the program name the binary was started as
#   expected_status   the exit status
#   expected_out      the exact bytes of the output file (the last argument);
#                     absent when no output file may be created or changed
#   expected_depfile  in build mode (`--depfile DEPFILE` before the names),
#                     the exact bytes of DEPFILE, "@TREE@" standing for the
#                     full path of the tree; absent when no dependency file
#                     may be created or changed
# and the input files. "@TREE@" in an argument stands for the tree's full
# path too. TREE, when given, is the directory copied as the input files
# instead of the case directory; EXPECTED_OUT overrides expected_out.
#
# The tree is copied to SCRATCH/tree and the binary runs there, prefixed by
# EMULATOR when one is given (a build for another system). Afterwards every
# file of the tree must be unchanged and no file may have appeared, except the
# output file when one is expected. Names are taken from the folder that the
# options -C and --directory lead to; where they lead to a folder, the run
# must leave the same console and the same tree, byte for byte, as the run
# without them started in that folder. PROGRAM_NAME is what the program sees
# as its name (by default BIN itself); DRIVE, what full paths start with
# before the first '/' (a drive letter on Windows).
cmake_minimum_required(VERSION 3.25)

foreach(required BIN CASE SCRATCH)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_case.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT DEFINED TREE)
  set(TREE "${CASE}")
endif()
if(NOT DEFINED EXPECTED_OUT AND EXISTS "${CASE}/expected_out")
  set(EXPECTED_OUT "${CASE}/expected_out")
endif()
if(NOT DEFINED PROGRAM_NAME)
  set(PROGRAM_NAME "${BIN}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

# Shows a file's bytes in hex, as far as a reader can take in.
function(show_bytes label path)
  if(NOT EXISTS "${path}")
    message("${label}: (no such file)")
    return()
  endif()
  file(SIZE "${path}" size)
  file(READ "${path}" hex HEX LIMIT 512)
  string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
  message("${label} (${size} bytes, first 512 in hex):\n  ${hex}")
endfunction()

function(compare_bytes what expected actual)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${expected}" "${actual}"
    RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    show_bytes("expected ${what}" "${expected}")
    show_bytes("actual ${what}" "${actual}")
    set(failures "${failures}\n  ${what} differs" PARENT_SCOPE)
  endif()
endfunction()

# Every path under `dir`, relative to it, directories included, sorted.
function(list_tree dir out_var)
  file(GLOB_RECURSE paths LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT paths)
  # A list merges names around a '[' and splits them at a ';': a name it
  # lost would go unchecked.
  foreach(path IN LISTS paths)
    if(NOT EXISTS "${dir}/${path}" AND NOT IS_SYMLINK "${dir}/${path}")
      message(FATAL_ERROR "the list of ${dir} lost a name near '${path}': "
                          "a case's files cannot have '[' or ';' in names")
    endif()
  endforeach()
  set(${out_var} "${paths}" PARENT_SCOPE)
endfunction()

# The files that describe the case are not input files.
set(case_files args expected_console expected_status expected_out
               expected_depfile posix_only)

set(work "${SCRATCH}/tree")

# The arguments: one per line, read as bytes so that an empty line stays an
# argument. Each becomes a bracket argument of the generated command line,
# which keeps blanks, semicolons and empty arguments intact.
file(READ "${CASE}/args" args_text)
set(arguments "")
set(argument_count 0)
while(NOT args_text STREQUAL "")
  string(FIND "${args_text}" "\n" line_end)
  if(line_end EQUAL -1)
    set(argument "${args_text}")
    set(args_text "")
  else()
    string(SUBSTRING "${args_text}" 0 ${line_end} argument)
    math(EXPR rest "${line_end} + 1")
    string(SUBSTRING "${args_text}" ${rest} -1 args_text)
  endif()
  string(REPLACE "@TREE@" "${DRIVE}${work}" argument "${argument}")
  string(APPEND arguments " [==[${argument}]==]")
  math(EXPR argument_count "${argument_count} + 1")
  set(argument_${argument_count} "${argument}")
endwhile()

# A name of the run as a path of this system, taken from `base`.
function(path_from base name out_var)
  if(NOT "${DRIVE}" STREQUAL "")
    string(REPLACE "\\" "/" name "${name}")
    string(REGEX REPLACE "^${DRIVE}/" "/" name "${name}")
  endif()
  cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${base}" NORMALIZE
             OUTPUT_VARIABLE path)
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

# The words read as the program reads them: options, then the two names,
# the output file last. `runs_in` is the folder that the folder options
# lead to, each taken from the one before; `unmoved_arguments`, the same
# run without them.
set(merge FALSE)
set(build_mode FALSE)
set(folders_given FALSE)
set(runs_in "${work}")
if(argument_count GREATER_EQUAL 2)
  set(merge TRUE)
  math(EXPR last_option "${argument_count} - 2")
  math(EXPR infile_at "${argument_count} - 1")
  set(outfile_argument "${argument_${argument_count}}")
  set(unmoved_arguments "")
  set(at 1)
  while(at LESS_EQUAL last_option)
    math(EXPR value_at "${at} + 1")
    set(word "${argument_${at}}")
    set(value "${argument_${value_at}}")
    set(folder "")
    if(word MATCHES "^(-C|--directory)$" AND value_at LESS_EQUAL last_option)
      set(folder "${value}")
      set(at ${value_at})
    elseif(word MATCHES "^--directory=(.*)$")
      set(folder "${CMAKE_MATCH_1}")
    elseif(word MATCHES "^(-I|--include-directory)$"
           AND value_at LESS_EQUAL last_option)
      # A search folder is taken from where the run runs, as every name.
      string(APPEND unmoved_arguments " [==[${word}]==] [==[${value}]==]")
      set(at ${value_at})
    elseif(word MATCHES "^(-I|--include-directory=).")
      string(APPEND unmoved_arguments " [==[${word}]==]")
    elseif(word STREQUAL "--depfile" AND value_at LESS_EQUAL last_option
           AND NOT build_mode)
      set(build_mode TRUE)
      set(depfile_argument "${value}")
      string(APPEND unmoved_arguments " [==[--depfile]==] [==[${value}]==]")
      set(at ${value_at})
    else()
      set(merge FALSE)
      set(build_mode FALSE)
      break()
    endif()
    if(NOT folder STREQUAL "")
      set(folders_given TRUE)
      path_from("${runs_in}" "${folder}" runs_in)
    endif()
    math(EXPR at "${at} + 1")
  endwhile()
  string(APPEND unmoved_arguments " [==[${argument_${infile_at}}]==]"
                " [==[${outfile_argument}]==]")
endif()

file(READ "${CASE}/expected_status" expected_status)
string(STRIP "${expected_status}" expected_status)

# A fresh copy of the tree to run in.
function(copy_tree)
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  file(COPY "${TREE}/" DESTINATION "${work}")
  if(TREE STREQUAL CASE)
    foreach(name IN LISTS case_files)
      file(REMOVE "${work}/${name}")
    endforeach()
  endif()
endfunction()

# Every path under the tree, and beside each the SHA-256 of its bytes or
# "directory".
function(hash_tree paths_var hashes_var)
  list_tree("${work}" paths)
  set(hashes "")
  foreach(path IN LISTS paths)
    if(NOT IS_DIRECTORY "${work}/${path}")
      file(SHA256 "${work}/${path}" hash)
      list(APPEND hashes "${hash}")
    else()
      list(APPEND hashes "directory")
    endif()
  endforeach()
  set(${paths_var} "${paths}" PARENT_SCOPE)
  set(${hashes_var} "${hashes}" PARENT_SCOPE)
endfunction()

# Runs the binary on `words` (bracket arguments) in `folder`; its standard
# output goes to `console`, its exit status to `status_var`.
function(run_binary words folder console status_var)
  set(command "")
  foreach(word IN LISTS EMULATOR)
    string(APPEND command "[==[${word}]==] ")
  endforeach()
  string(APPEND command "[==[${BIN}]==]${words}")
  set(run "execute_process(COMMAND ${command}
    WORKING_DIRECTORY [==[${folder}]==]
    INPUT_FILE [==[${SCRATCH}/no_input]==]
    OUTPUT_FILE [==[${console}]==]
    ERROR_FILE [==[${SCRATCH}/errors]==]
    RESULT_VARIABLE status)")
  cmake_language(EVAL CODE "${run}")
  set(${status_var} "${status}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
copy_tree()
hash_tree(paths_before hashes_before)

set(console "${SCRATCH}/console")
set(errors "${SCRATCH}/errors")
file(WRITE "${SCRATCH}/no_input" "")
run_binary("${arguments}" "${work}" "${console}" status)

if(NOT "${status}" STREQUAL "${expected_status}")
  fail("exit status ${status}, expected ${expected_status}")
endif()

# Standard output, with the program name put in where the case wants it.
# file(READ) would drop the CRs, so the bytes go through hex.
set(expected_console "${CASE}/expected_console")
file(READ "${expected_console}" console_hex HEX)
string(HEX "@PROGRAM@" placeholder_hex)
string(REGEX REPLACE "(..)" "\\1 " placeholder_hex "${placeholder_hex}")
string(REGEX REPLACE "(..)" "\\1 " console_hex "${console_hex}")
string(FIND "${console_hex}" "${placeholder_hex}" placeholder_at)
if(NOT placeholder_at EQUAL -1)
  string(HEX "${PROGRAM_NAME}" program_hex)
  string(REGEX REPLACE "(..)" "\\1 " program_hex "${program_hex}")
  string(REPLACE "${placeholder_hex}" "${program_hex}" console_hex
                 "${console_hex}")
  string(REPLACE " " ";" console_bytes "${console_hex}")
  set(text "")
  foreach(byte IN LISTS console_bytes)
    if(NOT byte STREQUAL "")
      math(EXPR code "0x${byte}")
      string(ASCII ${code} char)
      string(APPEND text "${char}")
    endif()
  endforeach()
  set(expected_console "${SCRATCH}/expected_console")
  file(WRITE "${expected_console}" "${text}")
endif()
compare_bytes("standard output" "${expected_console}" "${console}")

# Nothing goes to standard error. An emulator may talk there on its own.
if("${EMULATOR}" STREQUAL "")
  file(SIZE "${errors}" error_size)
  if(NOT error_size EQUAL 0)
    file(READ "${errors}" error_text)
    fail("standard error is not empty:\n${error_text}")
  endif()
endif()

# The output file, and where it lies inside the tree.
set(outfile_relative "")
if(DEFINED EXPECTED_OUT)
  if(NOT merge)
    message(FATAL_ERROR "an expected output file needs two file names")
  endif()
  path_from("${runs_in}" "${outfile_argument}" outfile)
  file(RELATIVE_PATH outfile_relative "${work}" "${outfile}")
  compare_bytes("output file" "${EXPECTED_OUT}" "${outfile}")
endif()

# The dependency file, its full paths those of the tree as the system sees
# it.
set(depfile_relative "")
if(EXISTS "${CASE}/expected_depfile")
  if(NOT build_mode)
    message(FATAL_ERROR "an expected dependency file needs --depfile")
  endif()
  file(REAL_PATH "${work}" real_work)
  # Escaped as the dependency file escapes names.
  string(REPLACE " " "\\ " real_work "${real_work}")
  file(READ "${CASE}/expected_depfile" depfile_text)
  string(REPLACE "@TREE@" "${DRIVE}${real_work}" depfile_text
                 "${depfile_text}")
  file(WRITE "${SCRATCH}/expected_depfile" "${depfile_text}")
  path_from("${runs_in}" "${depfile_argument}" depfile)
  file(RELATIVE_PATH depfile_relative "${work}" "${depfile}")
  compare_bytes("dependency file" "${SCRATCH}/expected_depfile" "${depfile}")
endif()

# The input files are untouched and nothing else appeared.
list_tree("${work}" paths_after)
set(expected_paths "${paths_before}")
# An output file outside the tree (a name starting with ../) is not listed.
foreach(written IN ITEMS "${outfile_relative}" "${depfile_relative}")
  if(NOT written STREQUAL ""
     AND NOT written MATCHES "^\\.\\./"
     AND NOT written IN_LIST paths_before)
    list(APPEND expected_paths "${written}")
  endif()
endforeach()
list(SORT expected_paths)
if(NOT paths_after STREQUAL expected_paths)
  string(CONCAT shape "the tree changed shape:\n    before: ${paths_before}"
                "\n    after:  ${paths_after}")
  fail("${shape}")
endif()
foreach(path hash_before IN ZIP_LISTS paths_before hashes_before)
  if(path STREQUAL outfile_relative OR path STREQUAL depfile_relative
     OR NOT EXISTS "${work}/${path}")
    continue()
  endif()
  if(IS_DIRECTORY "${work}/${path}")
    set(hash "directory")
  else()
    file(SHA256 "${work}/${path}" hash)
  endif()
  if(NOT hash STREQUAL hash_before)
    fail("input ${path} changed")
  endif()
endforeach()

# A run whose folder options lead to a folder is the run started there:
# the same console, and the same tree after it, byte for byte.
if(folders_given AND merge AND IS_DIRECTORY "${runs_in}")
  hash_tree(paths_moved hashes_moved)
  copy_tree()
  set(console_started "${SCRATCH}/console_started_in_folder")
  run_binary("${unmoved_arguments}" "${runs_in}" "${console_started}"
             status_started)
  if(NOT "${status_started}" STREQUAL "${status}")
    fail("exit status ${status}, started in the folder ${status_started}")
  endif()
  compare_bytes("standard output against the run started in the folder"
                "${console_started}" "${console}")
  hash_tree(paths_started hashes_started)
  if(NOT paths_moved STREQUAL paths_started OR
     NOT hashes_moved STREQUAL hashes_started)
    string(CONCAT shape "the tree differs from the run started in the "
                  "folder:\n    ${paths_moved}\n    ${hashes_moved}\n"
                  "  started there:\n    ${paths_started}\n"
                  "    ${hashes_started}")
    fail("${shape}")
  endif()
endif()

if(NOT failures STREQUAL "")
  file(READ "${console}" console_text)
  message(FATAL_ERROR "case ${CASE} failed:${failures}\n"
                      "standard output was:\n${console_text}")
endif()
