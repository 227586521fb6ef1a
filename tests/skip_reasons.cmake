# Prints why each skipped test of the last ctest run was skipped. ctest's
# own summary names a skipped test without its reason, so ctest runs this
# after the tests (CTEST_CUSTOM_POST_TEST) to add one line per such test.
#
#   cmake -DLOG=<build>/Testing/Temporary/LastTest.log -P skip_reasons.cmake
#
# A test says why it skips on a line of its own output: "SKIPPED: reason"
# (the CMake scripts), "SKIP: reason" (the shell and Python scenarios), or,
# from GoogleTest, the line after one that ends in ": Skipped". The script
# must never fail: a failing post-test command fails the whole ctest run.
cmake_minimum_required(VERSION 3.25)

# While ctest runs, the log of this run is still the temporary file that
# replaces the log when ctest ends; LastTest.log is then the run before.
if(EXISTS "${LOG}.tmp")
  set(LOG "${LOG}.tmp")
elseif(NOT EXISTS "${LOG}")
  return()
endif()
file(READ "${LOG}" log)
# A CMake list splits at a ';' and merges elements around a '['.
string(REPLACE ";" "," log "${log}")
string(REPLACE "[" "{open-bracket}" log "${log}")
string(REGEX MATCHALL
       "\n[0-9]+/[0-9]+ Test: [^\n]*|\nSKIP(PED)?: [^\n]*|: Skipped\n[^\n]*"
       lines "${log}")
set(test "")
set(reasons "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\n[0-9]+/[0-9]+ Test: (.*)$")
    set(test "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^\nSKIP(PED)?: (.*)$")
    list(APPEND reasons "  ${test}: ${CMAKE_MATCH_2}")
  elseif(line MATCHES "^: Skipped\n(.*)$")
    list(APPEND reasons "  ${test}: ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(reasons)
  list(SORT reasons)
  list(JOIN reasons "\n" reasons)
  string(REPLACE "{open-bracket}" "[" reasons "${reasons}")
  message("Why they were skipped:\n${reasons}")
endif()
