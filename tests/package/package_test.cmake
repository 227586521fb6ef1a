# Incremental merges in a build, as the README shows them: the CMake package
# with the Ninja and the Makefile generator, and the GNU make, Ninja and
# Meson recipes, with the build installed in the tests' prefix; and the make
# and Ninja recipes of the build tools' guide for a build folder beside the
# sources.
#
#   cmake -DFLAVOUR=cmake_ninja|cmake_make|recipe_make|recipe_ninja|
#                   recipe_meson|guide_make|guide_ninja|example
#         -DPREFIX=<prefix> -DSOURCE_DIR=<source> -DSCRATCH=<dir>
#         -P package_test.cmake
#
# Prints "SKIPPED:" and ends when a tool it needs is missing.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

file(REMOVE_RECURSE "${SCRATCH}")
set(prefix "${PREFIX}")
set(ENV{PATH} "${prefix}/bin:$ENV{PATH}")

# Ends the test as skipped where FLAVOUR matches `flavours` and the tool that
# the flavour runs is missing; a macro, so that return() ends the script.
macro(require_tool flavours variable tool package)
  if(FLAVOUR MATCHES "${flavours}")
    find_program(${variable} NAMES ${ARGN} ${tool})
    if(NOT ${variable})
      message("SKIPPED: ${tool} is missing (install ${package})")
      return()
    endif()
  endif()
endmacro()
require_tool("ninja|meson" NINJA ninja ninja-build)
require_tool("make" MAKE make make gmake)
require_tool("meson" MESON meson meson)

include("${SOURCE_DIR}/tests/install/readme_block.cmake")

# Builds; `ran_var` tells whether incmerge ran, `status_var` how it ended,
# `log_var` what the build printed.
function(build ran_var status_var log_var)
  if(FLAVOUR STREQUAL "recipe_make")
    set(command "${MAKE}" -C "${src}")
  elseif(FLAVOUR STREQUAL "recipe_ninja")
    set(command "${NINJA}" -C "${src}")
  elseif(FLAVOUR MATCHES "recipe_meson|guide_ninja")
    set(command "${NINJA}" -C "${bin}")
  elseif(FLAVOUR STREQUAL "guide_make")
    set(command "${MAKE}" -C "${bin}")
  else()
    set(command "${CMAKE_COMMAND}" --build "${bin}")
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status
                  OUTPUT_VARIABLE log ERROR_VARIABLE log)
  # A file changed right after the build must be newer than the output,
  # which the system's clock may not yet tell apart: wait until it does.
  if(EXISTS "${out}")
    set(probe "${SCRATCH}/clock-probe")
    file(TOUCH "${probe}")
    while("${out}" IS_NEWER_THAN "${probe}")
      execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.01)
      file(TOUCH "${probe}")
    endwhile()
  endif()
  string(FIND "${log}" "Reading file: " at)
  if(at EQUAL -1)
    set(${ran_var} FALSE PARENT_SCOPE)
  else()
    set(${ran_var} TRUE PARENT_SCOPE)
  endif()
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${log_var} "${log}" PARENT_SCOPE)
endfunction()

# Where the build tool can tell without building, it must agree.
function(expect_up_to_date_says expected step)
  if(FLAVOUR MATCHES "ninja|meson")
    set(dir "${src}")
    if(FLAVOUR MATCHES "cmake_ninja|meson|guide")
      set(dir "${bin}")
    endif()
    execute_process(COMMAND "${NINJA}" -C "${dir}" -n
                    OUTPUT_VARIABLE log ERROR_VARIABLE log)
    string(FIND "${log}" "no work to do" at)
    set(up_to_date FALSE)
    if(NOT at EQUAL -1)
      set(up_to_date TRUE)
    endif()
  elseif(FLAVOUR MATCHES "recipe_make|guide_make")
    # The guide's makefile names its output by a full path, first.
    set(target book.out)
    set(dir "${src}")
    if(FLAVOUR STREQUAL "guide_make")
      set(target "")
      set(dir "${bin}")
    endif()
    execute_process(COMMAND "${MAKE}" -C "${dir}" -q ${target}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    set(up_to_date FALSE)
    if(status EQUAL 0)
      set(up_to_date TRUE)
    endif()
  else()
    return()  # recursive makefiles: only a build tells
  endif()
  if(NOT up_to_date STREQUAL expected)
    set(failures "${failures}\n  ${step}: up to date is ${up_to_date}"
        PARENT_SCOPE)
  endif()
endfunction()

# One step after a change: a build that must run incmerge or not, and
# succeed or fail.
macro(step name expect_run expect_success)
  if(${expect_run})
    expect_up_to_date_says(FALSE "${name}")
  else()
    expect_up_to_date_says(TRUE "${name}")
  endif()
  build(ran status log)
  set(succeeded FALSE)
  if(status EQUAL 0)
    set(succeeded TRUE)
  endif()
  if(NOT ran STREQUAL "${expect_run}" OR
     NOT succeeded STREQUAL "${expect_success}")
    string(CONCAT text "${name}: ran ${ran}, succeeded ${succeeded}, "
           "expected ${expect_run} and ${expect_success}; the build "
           "printed:\n${log}")
    fail("${text}")
  endif()
endmacro()

function(expect_output text what)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${SCRATCH}/expected" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                          "${SCRATCH}/expected" "${out}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    set(failures "${failures}\n  ${what}: the output differs" PARENT_SCOPE)
  endif()
endfunction()

set(src "${SCRATCH}/src")
set(bin "${SCRATCH}/build")
if(FLAVOUR MATCHES "guide")
  # As the guide lays them out.
  set(src "${SCRATCH}/book")
  set(bin "${SCRATCH}/book-build")
endif()
file(MAKE_DIRECTORY "${src}")

if(FLAVOUR STREQUAL "example")
  # The shipped example project, against its stored result.
  set(generator "Unix Makefiles")
  find_program(NINJA ninja)
  if(NINJA)
    set(generator Ninja)
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/example"
                          -B "${bin}" -G "${generator}"
                          "-DCMAKE_PREFIX_PATH=${prefix}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the example failed:\n${log}")
  endif()
  build(ran status log)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                          "${SOURCE_DIR}/example/expected/handbook.txt"
                          "${bin}/handbook-merged.txt"
                  RESULT_VARIABLE differ)
  if(NOT status EQUAL 0 OR NOT differ EQUAL 0)
    message(FATAL_ERROR "the example's handbook differs:\n${log}")
  endif()
  return()
endif()

# The tree: a part with a blank in its name includes one with a non-ASCII
# name, which includes a leaf three levels below book.txt.
file(WRITE "${src}/book.txt" "top\n#include \"parts/a b.txt\"\nend\n")
file(WRITE "${src}/parts/a b.txt" "A\n#include \"parts/deep/é.txt\"\n")
file(WRITE "${src}/parts/deep/é.txt"
     "E\n#include \"parts/deep/deeper/leaf.txt\"\n")
file(WRITE "${src}/parts/deep/deeper/leaf.txt" "leaf\n")
file(WRITE "${src}/unrelated.txt" "not a part\n")

if(FLAVOUR STREQUAL "recipe_make")
  readme_block("${SOURCE_DIR}/README.md" make recipe)
  file(WRITE "${src}/Makefile" "${recipe}")
  set(out "${src}/book.out")
elseif(FLAVOUR STREQUAL "recipe_ninja")
  readme_block("${SOURCE_DIR}/README.md" ninja recipe)
  file(WRITE "${src}/build.ninja" "${recipe}")
  set(out "${src}/book.out")
elseif(FLAVOUR MATCHES "guide_(make|ninja)")
  set(kind "${CMAKE_MATCH_1}")
  readme_block("${SOURCE_DIR}/docs/build-tools.md" ${kind} recipe
               CONTAINING "incmerge -C ")
  set(file Makefile)
  if(kind STREQUAL "ninja")
    set(file build.ninja)
  endif()
  file(WRITE "${bin}/${file}" "${recipe}")
  set(out "${bin}/book.out")
elseif(FLAVOUR STREQUAL "recipe_meson")
  readme_block("${SOURCE_DIR}/README.md" meson recipe)
  file(WRITE "${src}/meson.build" "project('book', meson_version: '>=0.60')\n"
                                  "${recipe}")
  execute_process(COMMAND "${MESON}" setup "${bin}" "${src}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "meson setup failed:\n${log}")
  endif()
  set(out "${bin}/book.out")
else()
  readme_block("${SOURCE_DIR}/README.md" cmake lines)
  # A second merge runs in another directory, where its directive's name
  # is relative to.
  file(WRITE "${src}/parts/deep/sub.txt"
       "S\n#include \"deeper/sub-leaf.txt\"\n")
  file(WRITE "${src}/parts/deep/deeper/sub-leaf.txt" "sub-leaf\n")
  string(CONCAT project "cmake_minimum_required(VERSION 3.21)\n"
         "project(book NONE)\n${lines}"
         "incmerge_merge(sub.out parts/deep/sub.txt WORKING_DIRECTORY "
         "parts/deep)\nadd_custom_target(sub ALL DEPENDS "
         "\${CMAKE_CURRENT_BINARY_DIR}/sub.out)\n")
  file(WRITE "${src}/CMakeLists.txt" "${project}")
  set(generator Ninja)
  if(FLAVOUR STREQUAL "cmake_make")
    set(generator "Unix Makefiles")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${src}" -B "${bin}"
                          -G "${generator}" "-DCMAKE_PREFIX_PATH=${prefix}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the project failed:\n${log}")
  endif()
  set(out "${bin}/book.out")
endif()

build(ran status log)
if(NOT ran OR NOT status EQUAL 0)
  message(FATAL_ERROR "the first build failed (${status}):\n${log}")
endif()
expect_output("top\nA\nE\nleaf\nend\n" "first build")
if(FLAVOUR MATCHES "cmake")
  set(book_out "${out}")
  set(out "${bin}/sub.out")
  expect_output("S\nsub-leaf\n" "the merge in another directory")
  set(out "${book_out}")
endif()
step("nothing changed" FALSE TRUE)

foreach(part "parts/deep/deeper/leaf.txt" "parts/a b.txt"
             "parts/deep/é.txt")
  file(TOUCH "${src}/${part}")
  step("touched ${part}" TRUE TRUE)
  step("then nothing changed" FALSE TRUE)
endforeach()
file(TOUCH "${src}/unrelated.txt")
step("touched an unrelated file" FALSE TRUE)

# A new part, then a change to it.
file(WRITE "${src}/parts/new.txt" "new\n")
file(WRITE "${src}/parts/deep/deeper/leaf.txt"
     "leaf\n#include \"parts/new.txt\"\n")
step("added a directive" TRUE TRUE)
file(WRITE "${src}/parts/new.txt" "newer\n")
step("changed the new part" TRUE TRUE)
expect_output("top\nA\nE\nleaf\nnewer\nend\n" "after the new part")

# A missing part fails the build with incmerge's message, keeps the output
# of the last whole merge, and keeps failing until the part exists.
file(WRITE "${src}/parts/deep/deeper/leaf.txt"
     "leaf\n#include \"parts/missing.txt\"\n")
step("directive for a missing part" TRUE FALSE)
string(FIND "${log}" "Can't open input file: parts/missing.txt" at)
if(at EQUAL -1)
  fail("the failed build did not show incmerge's message:\n${log}")
endif()
expect_output("top\nA\nE\nleaf\nnewer\nend\n" "after the failed merge")
step("built again without the part" TRUE FALSE)
file(WRITE "${src}/parts/missing.txt" "found\n")
step("created the missing part" TRUE TRUE)
expect_output("top\nA\nE\nleaf\nfound\nend\n" "after the missing part")

if(FLAVOUR MATCHES "recipe|guide")
  # Names of every mark a dependency file can hold are tracked like any
  # other.
  set(tracked "Copy (2).txt" "v1.2_final-(draft)+x,y@z!{a}~.txt")
  set(directives "")
  foreach(name IN LISTS tracked)
    file(WRITE "${src}/odd/${name}" "${name}\n")
    string(APPEND directives "#include \"odd/${name}\"\n")
  endforeach()
  file(WRITE "${src}/parts/missing.txt" "found\n${directives}")
  step("included parts with marks in their names" TRUE TRUE)
  step("then nothing changed" FALSE TRUE)
  foreach(name IN LISTS tracked)
    file(TOUCH "${src}/odd/${name}")
    step("touched odd/${name}" TRUE TRUE)
  endforeach()

  # Names no dependency file can hold: merged on every build, and said so;
  # once renamed, tracked again, and no build fails on the way.
  set(directives "")
  set(renamed "")
  set(number 0)
  foreach(name "eq=ual.txt" "co:lon.txt" "semi{;}colon.txt" "and&" "blank "
               "appendix (A)" "h#sh.txt" "d$llar.txt")
    string(REPLACE "{;}" ";" name "${name}")
    file(WRITE "${src}/odd/${name}" "${name}\n")
    string(APPEND directives "#include \"odd/${name}\"\n")
    string(APPEND renamed "#include \"odd/plain-${number}.txt\"\n")
    list(APPEND names_${number} "${name}")
    math(EXPR number "${number} + 1")
  endforeach()
  file(WRITE "${src}/parts/odd.txt" "${directives}")
  file(APPEND "${src}/parts/missing.txt" "#include \"parts/odd.txt\"\n")
  step("included parts that cannot be tracked" TRUE TRUE)
  string(FIND "${log}" "Can't track file, merging on every build: odd/eq=ual"
         at)
  if(at EQUAL -1)
    fail("no line says why the merge runs on every build:\n${log}")
  endif()
  step("nothing changed, untracked parts" TRUE TRUE)
  file(WRITE "${src}/odd/eq=ual.txt" "edited\n")
  step("edited odd/eq=ual.txt" TRUE TRUE)
  string(CONCAT merged "top\nA\nE\nleaf\nfound\nCopy (2).txt\n"
         "v1.2_final-(draft)+x,y@z!{a}~.txt\nedited\nco:lon.txt\n"
         "semi;colon.txt\nand&\nblank \nappendix (A)\nh#sh.txt\nd$llar.txt\n"
         "end\n")
  expect_output("${merged}" "edited odd/eq=ual.txt")
  math(EXPR last "${number} - 1")
  foreach(number RANGE ${last})
    file(RENAME "${src}/odd/${names_${number}}"
         "${src}/odd/plain-${number}.txt")
  endforeach()
  file(WRITE "${src}/parts/odd.txt" "${renamed}")
  step("renamed to plain names" TRUE TRUE)
  step("then nothing changed" FALSE TRUE)
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${FLAVOUR} failed:${failures}")
endif()
