# incmerge_merge() off the usual paths, with one generator: the build step
# never deletes or changes a source, never misses a change, never keeps a
# partial output and never fails for good, whatever the names and layout.
#
#   cmake -DFLAVOUR=sources|layouts|names|calls|killed
#         -DGENERATOR=<generator>
#         -DPREFIX=<prefix> -DSOURCE_DIR=<source> -DSCRATCH=<dir>
#         -P build_step_test.cmake
#
# Prints "SKIPPED:" and ends when the generator's build tool is missing.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
if(GENERATOR STREQUAL "Ninja")
  find_program(tool ninja)
else()
  find_program(tool NAMES gmake make)
endif()
if(NOT tool)
  message("SKIPPED: no build tool for ${GENERATOR}")
  return()
endif()
include("${SOURCE_DIR}/tests/table.cmake")

function(configure src bin status_var log_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${src}" -B "${bin}"
                          -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${log_var} "${log}" PARENT_SCOPE)
endfunction()

function(configure_or_stop src bin)
  configure("${src}" "${bin}" status log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring ${src} failed:\n${log}")
  endif()
endfunction()

# A build that must succeed; `log_var` gets what it printed.
function(build bin log_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${bin}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    set(failures "${failures}\n  the build of ${bin} failed:\n${log}"
        PARENT_SCOPE)
  endif()
  string(REPLACE "\r" "" log "${log}")
  set(${log_var} "${log}" PARENT_SCOPE)
endfunction()

# Whether the build printed the merge of `input`, against what it should.
function(expect_merge log input expected what)
  string(FIND "${log}" "Reading file: ${input}\n" at)
  set(merged TRUE)
  if(at EQUAL -1)
    set(merged FALSE)
  endif()
  if(NOT merged STREQUAL expected)
    set(failures "${failures}\n  ${what}: ${input} merged ${merged}, "
                 "expected ${expected}:\n${log}" PARENT_SCOPE)
  endif()
endfunction()

# The file holds `text` with CR LF line ends.
function(expect_file file text what)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${SCRATCH}/expected" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                          "${SCRATCH}/expected" "${file}"
                  RESULT_VARIABLE differ OUTPUT_QUIET ERROR_QUIET)
  if(NOT differ EQUAL 0)
    set(failures "${failures}\n  ${what}: ${file} is not the merge"
        PARENT_SCOPE)
  endif()
endfunction()

# The files under `dir`, each with its hash, one per line.
function(tree_hashes dir out_var)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(SORT files)
  set(result "")
  foreach(file IN LISTS files)
    file(SHA256 "${dir}/${file}" hash)
    string(APPEND result "${file} ${hash}\n")
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# Every file of `before` (a tree_hashes() list) is still there, unchanged.
function(expect_kept dir before what)
  tree_hashes("${dir}" after)
  string(REPLACE "\n" ";" before "${before}")
  foreach(entry IN LISTS before)
    string(FIND "${after}" "${entry}\n" at)
    if(at EQUAL -1)
      set(failures "${failures}\n  ${what}: ${entry} changed or went"
          PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# A project of its own in `src`: `body` after the package is found.
function(write_project src body)
  file(WRITE "${src}/CMakeLists.txt"
       "cmake_minimum_required(VERSION 3.21)\nproject(p NONE)\n"
       "find_package(incmerge 2 REQUIRED)\n${body}")
endfunction()

# incmerge_merge() and a target that builds its output.
function(merge_lines output input out_var)
  string(MD5 target "${output}")
  string(CONCAT lines "incmerge_merge([[${output}]] [[${input}]])\n"
         "add_custom_target(t${target} ALL DEPENDS "
         "\"\${CMAKE_CURRENT_BINARY_DIR}/${output}\")\n")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

if(FLAVOUR STREQUAL "sources")
  # Configured in its source folder, an output that is a source, or the
  # input itself: refused before any build, every source kept.
  set(src "${SCRATCH}/in_source")
  file(WRITE "${src}/book.txt" "top\n#include \"chapter.txt\"\n")
  file(WRITE "${src}/chapter.txt" "chapter\n")
  foreach(output chapter.txt book.txt)
    merge_lines("${output}" book.txt lines)
    write_project("${src}" "${lines}")
    tree_hashes("${src}" sources)
    configure("${src}" "${src}" status log)
    string(REGEX REPLACE "[ \n]+" " " flat_log "${log}")
    if(status EQUAL 0 OR NOT flat_log MATCHES "/${output} (is the|exists)")
      fail("the source ${output} as output was not refused:\n${log}")
    endif()
    expect_kept("${src}" "${sources}" "the source ${output} as output")
    file(REMOVE_RECURSE "${src}/CMakeFiles" "${src}/CMakeCache.txt")
  endforeach()

  # The input reached through a link to the source folder, out of source.
  set(src "${SCRATCH}/linked")
  set(bin "${SCRATCH}/linked-build")
  file(WRITE "${src}/book.txt" "top\n")
  file(MAKE_DIRECTORY "${bin}")
  file(CREATE_LINK "${src}" "${bin}/sources" SYMBOLIC)
  merge_lines(sources/book.txt book.txt lines)
  write_project("${src}" "${lines}")
  configure("${src}" "${bin}" status log)
  if(status EQUAL 0 OR NOT log MATCHES "is the input")
    fail("an output reached through a link to the input was not refused:\n"
         "${log}")
  endif()

  # Sources whose names the build's own files could take beside the
  # outputs: a file notes.d, a folder motd.d. Built twice in place.
  set(src "${SCRATCH}/beside")
  file(WRITE "${src}/notes.txt" "notes\n")
  file(WRITE "${src}/motd.txt" "motd\n")
  file(WRITE "${src}/notes.d" "a source\n")
  file(WRITE "${src}/motd.d/10-welcome" "a source\n")
  merge_lines(notes notes.txt notes)
  merge_lines(motd motd.txt motd)
  write_project("${src}" "${notes}${motd}")
  tree_hashes("${src}" sources)
  configure_or_stop("${src}" "${src}")
  build("${src}" log)
  build("${src}" log)
  expect_merge("${log}" "${src}/notes.txt" FALSE "built again")
  expect_file("${src}/notes" "notes\n" "beside notes.d")
  expect_file("${src}/motd" "motd\n" "beside motd.d/")
  expect_kept("${src}" "${sources}" "beside notes.d and motd.d/")

  # The shipped example, configured and built in its own folder.
  set(src "${SCRATCH}/example")
  file(COPY "${SOURCE_DIR}/example/" DESTINATION "${src}")
  tree_hashes("${src}" sources)
  configure_or_stop("${src}" "${src}")
  build("${src}" log)
  expect_kept("${src}" "${sources}" "the example built in its own folder")
  file(READ "${SOURCE_DIR}/example/expected/handbook.txt" handbook)
  string(REPLACE "\r\n" "\n" handbook "${handbook}")
  expect_file("${src}/handbook-merged.txt" "${handbook}"
              "the example built in its own folder")
endif()

if(FLAVOUR STREQUAL "layouts")
  # A merge declared in an add_subdirectory() folder.
  set(src "${SCRATCH}/subdirectory")
  set(bin "${SCRATCH}/subdirectory-build")
  write_project("${src}" "add_subdirectory(docs)\n")
  merge_lines(book.out book.txt lines)
  file(WRITE "${src}/docs/CMakeLists.txt" "${lines}")
  file(WRITE "${src}/docs/book.txt" "top\n#include \"parts/part.txt\"\n")
  file(WRITE "${src}/docs/parts/part.txt" "one\n")
  configure_or_stop("${src}" "${bin}")
  build("${bin}" log)
  build("${bin}" log)
  expect_merge("${log}" "${src}/docs/book.txt" FALSE "subfolder, no change")
  file(WRITE "${src}/docs/parts/part.txt" "two\n")
  build("${bin}" log)
  expect_merge("${log}" "${src}/docs/book.txt" TRUE "subfolder, part edited")
  expect_file("${bin}/docs/book.out" "top\ntwo\n" "subfolder, part edited")

  # The source folder configured through a link, current -> releases/v2,
  # with a directive that climbs out of it: the system reads the part beside
  # v2, not the decoy beside the link.
  set(root "${SCRATCH}/releases")
  set(bin "${SCRATCH}/releases-build")
  file(WRITE "${root}/releases/v2/book.txt" "top\n#include \"../common.txt\"\n")
  file(WRITE "${root}/releases/common.txt" "shared\n")
  file(WRITE "${root}/common.txt" "decoy\n")
  file(CREATE_LINK releases/v2 "${root}/current" SYMBOLIC)
  merge_lines(book.out book.txt lines)
  write_project("${root}/releases/v2" "${lines}")
  configure_or_stop("${root}/current" "${bin}")
  build("${bin}" log)
  expect_file("${bin}/book.out" "top\nshared\n" "through the link")
  file(WRITE "${root}/releases/common.txt" "shared, edited\n")
  build("${bin}" log)
  expect_merge("${log}" "${root}/current/book.txt" TRUE
               "through the link, part edited")
  expect_file("${bin}/book.out" "top\nshared, edited\n"
              "through the link, part edited")
endif()

if(FLAVOUR STREQUAL "names")
  # Outputs: refused when configured, with the reason, or built. Columns:
  # the name, and whether the Ninja and the Makefile generators refuse it.
  table_read(outputs 3 [[
    cost$.txt         | TRUE  | TRUE
    notes-[draft.txt  | TRUE  | TRUE
    semi;colon.txt    | TRUE  | TRUE
    co:lon.txt        | TRUE  | TRUE
    and&.txt          | TRUE  | TRUE
    h#sh.txt          | TRUE  | TRUE
    appendix (A)      | TRUE  | TRUE
    "blank "          | TRUE  | TRUE
    Copy (2).txt      | FALSE | FALSE
    out put é.txt     | FALSE | FALSE
  ]])
  set(column 2)
  if(NOT GENERATOR STREQUAL "Ninja")
    set(column 3)
  endif()
  foreach(row RANGE 1 ${outputs_rows})
    table_ran(outputs)
    set(output "${outputs_${row}_1}")
    set(refused "${outputs_${row}_${column}}")
    set(src "${SCRATCH}/output-${row}")
    file(WRITE "${src}/book.txt" "book\n")
    merge_lines("merged/${output}" book.txt lines)
    write_project("${src}" "${lines}")
    configure("${src}" "${src}/build" status log)
    if(refused)
      if(status EQUAL 0 OR NOT log MATCHES "cannot build the output")
        fail("the output [${output}] was not refused:\n${log}")
      endif()
      continue()
    elseif(NOT status EQUAL 0)
      fail("the output [${output}] was refused:\n${log}")
      continue()
    endif()
    build("${src}/build" log)
    build("${src}/build" log)
    expect_merge("${log}" "${src}/book.txt" FALSE "output [${output}]")
    expect_file("${src}/build/merged/${output}" "book\n"
                "output [${output}]")
  endforeach()
  table_expect_all_ran(outputs)

  # Parts, each merged into an output of its own. Columns: the part's name
  # and how the Ninja and the Makefile generators follow it: TRACKED or SAID
  # (incmerge says it cannot track it, and it is merged on every build).
  # Every edit is merged; after a rename to a plain name, and after a
  # clean, the build succeeds. One target builds every output: the Makefile
  # generator starts a make and CMake itself several times per target,
  # which cost more than the merges.
  table_read(parts 3 [[
    a b.txt        | TRACKED | TRACKED
    h#sh.txt       | SAID    | SAID
    d$llar.txt     | SAID    | SAID
    é.txt          | TRACKED | TRACKED
    Copy (2).txt   | TRACKED | TRACKED
    appendix (A)   | SAID    | SAID
    "blank "       | SAID    | SAID
    and&           | SAID    | SAID
    eq=ual.txt     | SAID    | SAID
    co:lon.txt     | SAID    | SAID
    semi;colon.txt | SAID    | SAID
    back\slash.txt | SAID    | SAID
    [draft.txt     | SAID    | SAID
  ]])
  set(last ${parts_rows})
  set(src "${SCRATCH}/parts")
  set(bin "${SCRATCH}/parts-build")
  set(body "")
  set(outputs "")
  foreach(row RANGE 1 ${last})
    table_ran(parts)
    set(part_${row} "${parts_${row}_1}")
    set(follow_${row} "${parts_${row}_${column}}")
    file(WRITE "${src}/top-${row}.txt" "top\n#include \"p/${part_${row}}\"\n")
    file(WRITE "${src}/p/${part_${row}}" "part\n")
    string(APPEND body "incmerge_merge(merged/${row}.out top-${row}.txt)\n")
    string(APPEND outputs
           " \"\${CMAKE_CURRENT_BINARY_DIR}/merged/${row}.out\"")
  endforeach()
  table_expect_all_ran(parts)
  string(APPEND body "add_custom_target(parts ALL DEPENDS${outputs})\n")
  write_project("${src}" "${body}")
  configure_or_stop("${src}" "${bin}")
  build("${bin}" log)
  build("${bin}" log)
  foreach(row RANGE 1 ${last})
    set(what "part [${part_${row}}]")
    if(follow_${row} STREQUAL "TRACKED")
      expect_merge("${log}" "${src}/top-${row}.txt" FALSE "${what}, no change")
    elseif(follow_${row} STREQUAL "SAID")
      expect_merge("${log}" "${src}/top-${row}.txt" TRUE "${what}, no change")
      set(line "Can't track file, merging on every build: p/${part_${row}}")
      string(FIND "${log}" "${line}\n" at)
      if(at EQUAL -1)
        fail("${what}: merged again without saying why:\n${log}")
      endif()
    endif()
  endforeach()
  foreach(row RANGE 1 ${last})
    file(WRITE "${src}/p/${part_${row}}" "edited\n")
  endforeach()
  build("${bin}" log)
  foreach(row RANGE 1 ${last})
    expect_merge("${log}" "${src}/top-${row}.txt" TRUE
                 "part [${part_${row}}] edited")
    expect_file("${bin}/merged/${row}.out" "top\nedited\n"
                "part [${part_${row}}] edited")
    file(RENAME "${src}/p/${part_${row}}" "${src}/p/renamed-${row}.txt")
    file(WRITE "${src}/top-${row}.txt" "top\n#include \"p/renamed-${row}.txt\"\n")
  endforeach()
  build("${bin}" log)
  build("${bin}" log --target clean)
  build("${bin}" log)
  foreach(row RANGE 1 ${last})
    expect_file("${bin}/merged/${row}.out" "top\nedited\n"
                "part [${part_${row}}] renamed")
  endforeach()
endif()

if(FLAVOUR STREQUAL "calls")
  # Configured again after a build, in its source folder and with an output
  # in the source tree out of it: the outputs are this build's own. So are
  # they in a build folder left by 2.2.0, whose list had the former name:
  # it configures and merges again, and the list takes the documented name.
  set(src "${SCRATCH}/again")
  file(WRITE "${src}/book.txt" "book\n")
  string(CONCAT lines "incmerge_merge(\"\${CMAKE_SOURCE_DIR}/merged.txt\" "
         "book.txt)\nadd_custom_target(merged ALL DEPENDS "
         "\"\${CMAKE_SOURCE_DIR}/merged.txt\")\n")
  write_project("${src}" "${lines}")
  string(MD5 key "${src}/merged.txt")
  foreach(bin "${src}" "${SCRATCH}/again-build")
    file(REMOVE "${src}/merged.txt")
    file(WRITE "${src}/book.txt" "book\n")
    configure_or_stop("${src}" "${bin}")
    build("${bin}" log)
    configure("${src}" "${bin}" status log)
    if(NOT status EQUAL 0)
      fail("configured again in ${bin}, the output this build made was "
           "refused:\n${log}")
    endif()
    set(list "${bin}/CMakeFiles/incmerge_merge/${key}.incmerge.d")
    if(NOT EXISTS "${list}")
      fail("built in ${bin}, no list at ${list}")
      continue()
    endif()
    file(RENAME "${list}" "${bin}/CMakeFiles/incmerge_merge/${key}.d")
    configure("${src}" "${bin}" status log)
    if(NOT status EQUAL 0)
      fail("configured again in ${bin} as 2.2.0 left it, the output was "
           "refused:\n${log}")
      continue()
    endif()
    file(WRITE "${src}/book.txt" "book, edited\n")
    build("${bin}" log)
    expect_file("${src}/merged.txt" "book, edited\n"
                "built again in ${bin} as 2.2.0 left it")
    if(NOT EXISTS "${list}")
      fail("built again in ${bin} as 2.2.0 left it, no list at ${list}")
    endif()
  endforeach()

  # Two outputs of one input: an edited part merges both again.
  set(src "${SCRATCH}/twice")
  set(bin "${SCRATCH}/twice-build")
  file(WRITE "${src}/book.txt" "top\n#include \"part.txt\"\n")
  file(WRITE "${src}/part.txt" "one\n")
  merge_lines(first.out book.txt first)
  merge_lines(second.out book.txt second)
  write_project("${src}" "${first}${second}")
  configure_or_stop("${src}" "${bin}")
  build("${bin}" log)
  build("${bin}" log)
  expect_merge("${log}" "${src}/book.txt" FALSE "two outputs, no change")
  file(WRITE "${src}/part.txt" "two\n")
  build("${bin}" log)
  foreach(output first.out second.out)
    expect_file("${bin}/${output}" "top\ntwo\n"
                "two outputs of one input, part edited")
  endforeach()

  # Calls that are not incmerge_merge(<output> <input> [WORKING_DIRECTORY
  # <dir>]): refused when configured, with the word that is wrong.
  table_read(calls 2 [[
    incmerge_merge(out.txt book.txt EXTRA)                        | EXTRA
    incmerge_merge(out.txt book.txt WORKING_DIRECTORY)            | WORKING_DIRECTORY
    incmerge_merge(out.txt book.txt WORKING_DIRECTORY sub EXTRA)  | EXTRA
  ]])
  foreach(row RANGE 1 ${calls_rows})
    table_ran(calls)
    set(src "${SCRATCH}/call-${row}")
    file(WRITE "${src}/book.txt" "book\n")
    file(MAKE_DIRECTORY "${src}/sub")
    write_project("${src}" "${calls_${row}_1}\n")
    configure("${src}" "${src}/build" status log)
    string(REGEX REPLACE "[ \n]+" " " flat_log "${log}")
    string(FIND "${flat_log}" "${calls_${row}_2}" named)
    if(status EQUAL 0 OR named EQUAL -1 OR
       NOT flat_log MATCHES "incmerge_merge\\(")
      fail("${calls_${row}_1} was not refused, naming ${calls_${row}_2}:\n"
           "${log}")
    endif()
  endforeach()
  table_expect_all_ran(calls)

  # A new incmerge, installed over the one a build used, merges again.
  # A copy of the tests' prefix, which other tests share.
  file(COPY "${PREFIX}/" DESTINATION "${SCRATCH}/prefix")
  set(PREFIX "${SCRATCH}/prefix")
  set(src "${SCRATCH}/new-program")
  set(bin "${SCRATCH}/new-program-build")
  file(WRITE "${src}/book.txt" "book\n")
  merge_lines(book.out book.txt lines)
  write_project("${src}" "${lines}")
  configure_or_stop("${src}" "${bin}")
  build("${bin}" log)
  build("${bin}" log)
  expect_merge("${log}" "${src}/book.txt" FALSE "the same program")
  file(TOUCH "${PREFIX}/bin/incmerge")
  build("${bin}" log)
  expect_merge("${log}" "${src}/book.txt" TRUE "a new incmerge installed")
endif()

if(FLAVOUR STREQUAL "killed")
  # The first build is killed while the merge waits for a part fed through
  # a named pipe; the next one must merge again, whole. Once with no output
  # yet, once with an earlier output to replace.
  find_program(mkfifo mkfifo)
  find_program(setsid setsid)
  if(NOT mkfifo OR NOT setsid)
    message("SKIPPED: mkfifo or setsid is missing")
    return()
  endif()
  set(src "${SCRATCH}/killed")
  set(bin "${SCRATCH}/killed-build")
  file(WRITE "${src}/book.txt" "top\n#include \"part.txt\"\nend\n")
  merge_lines(book.out book.txt lines)
  write_project("${src}" "${lines}")
  foreach(round first second)
    if(round STREQUAL "second")
      file(REMOVE "${src}/part.txt")
      file(WRITE "${src}/part.txt" "plain\n")
      build("${bin}" log)
      file(REMOVE "${src}/part.txt")
      file(TOUCH "${src}/book.txt")
    else()
      configure_or_stop("${src}" "${bin}")
    endif()
    execute_process(COMMAND "${mkfifo}" "${src}/part.txt")
    execute_process(
      COMMAND "${CMAKE_CURRENT_LIST_DIR}/killed_build.sh" "${src}/part.txt"
              "whole ${round}" "${CMAKE_COMMAND}" --build "${bin}"
      RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT status EQUAL 0)
      fail("${round} build after a killed one failed:\n${log}")
    endif()
    expect_file("${bin}/book.out" "top\nwhole ${round}\nend\n"
                "${round} build after a killed one")
  endforeach()
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${FLAVOUR} with ${GENERATOR} failed:${failures}")
endif()
