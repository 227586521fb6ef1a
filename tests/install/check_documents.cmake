# Checks that the documents agree with the program: the version of the
# project stands in the manual page, the README, the changelog and the
# stored end-to-end case of `incmerge --version`, CI runs the tests as the
# README says, the README's worked example shows the console output the
# example really gives, and the manual page and the build tools' guide
# show the README's build recipes.
#
#   cmake -DSOURCE_DIR=<source> -DVERSION=<project version>
#         -P check_documents.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")
string(REPLACE "." "\\." version_regex "${VERSION}")

file(READ "${SOURCE_DIR}/incmerge.1" page)
if(NOT page MATCHES "\n\\.TH INCMERGE 1 [^\n]* \"incmerge ${version_regex}\"")
  string(APPEND failures "\n  incmerge.1: .TH does not name ${VERSION}")
endif()
if(NOT page MATCHES "describes\n\\.B incmerge\n${version_regex}\\.\n")
  string(APPEND failures "\n  incmerge.1: VERSIONS does not name ${VERSION}")
endif()
file(READ "${SOURCE_DIR}/README.md" readme)
if(NOT readme MATCHES "\nVersion ${version_regex}\\. ")
  string(APPEND failures "\n  README.md does not state version ${VERSION}")
endif()
file(READ "${SOURCE_DIR}/CHANGELOG.md" changelog)
if(NOT changelog MATCHES "\n## ${version_regex} - [0-9]+-[0-9]+-[0-9]+\n")
  string(APPEND failures "\n  CHANGELOG.md has no section for ${VERSION}")
endif()
# Read as hex, which keeps the CR that file(READ) would drop.
file(READ "${SOURCE_DIR}/tests/e2e/cases/option_version/expected_console"
     version_hex HEX)
string(HEX "incmerge ${VERSION}\r\n" expected_hex)
if(NOT version_hex STREQUAL expected_hex)
  string(APPEND failures "\n  the --version case does not expect "
                         "\"incmerge ${VERSION}\" and CR LF")
endif()

# The answer to --help opens with the usage line, byte for byte, and names
# the options the manual page documents: every option of the page's
# synopsis is in the help, every option the help names is on the page.
file(READ "${SOURCE_DIR}/tests/e2e/cases/option_help/expected_console" help)
file(READ "${SOURCE_DIR}/tests/e2e/cases/usage_one_argument/expected_console"
     usage)
string(FIND "${help}" "${usage}" usage_at)
if(NOT usage_at EQUAL 0)
  string(APPEND failures "\n  --help does not open with the usage line")
endif()
string(REPLACE "\\-" "-" unescaped_page "${page}")
string(REGEX MATCH "\n\\.SH SYNOPSIS\n.*\n\\.SH DESCRIPTION\n" synopsis
       "${unescaped_page}")
set(option_regex "(^|[\n ,|[])(--?[A-Za-z][-A-Za-z]*)")
string(REGEX MATCHALL "${option_regex}" synopsis_options "${synopsis}")
string(REGEX MATCHALL "${option_regex}" help_options "${help}")
list(TRANSFORM synopsis_options REPLACE "${option_regex}" "\\2")
list(TRANSFORM help_options REPLACE "${option_regex}" "\\2")
if(synopsis_options STREQUAL "")
  string(APPEND failures "\n  incmerge.1: no option found in the synopsis")
endif()
foreach(option IN LISTS synopsis_options)
  if(NOT option IN_LIST help_options)
    string(APPEND failures "\n  --help does not name ${option}")
  endif()
endforeach()
foreach(option IN LISTS help_options)
  string(FIND "${unescaped_page}" "${option}" on_page)
  if(on_page EQUAL -1)
    string(APPEND failures "\n  incmerge.1 does not name ${option}")
  endif()
endforeach()

# CI runs the tests with the command the README gives a newcomer.
if(readme MATCHES "\n- build and run all the tests: `([^`\n]+)`\n")
  set(test_command "${CMAKE_MATCH_1}")
  file(STRINGS "${SOURCE_DIR}/.ci/run" ci_lines)
  if(NOT test_command IN_LIST ci_lines)
    string(APPEND failures "\n  .ci/run does not run ${test_command}")
  endif()
else()
  string(APPEND failures "\n  README.md gives no command for all the tests")
endif()

# The README shows the lines without their CR; the stored console output of
# the example has them.
set(command "$ incmerge handbook.txt /tmp/handbook.txt\n")
string(FIND "${readme}" "${command}" start)
if(start EQUAL -1)
  string(APPEND failures "\n  README.md: the example's command is missing")
else()
  string(LENGTH "${command}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${readme}" ${start} -1 shown)
  string(FIND "${shown}" "\n$ " end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${shown}" 0 ${end} shown)
  file(READ "${SOURCE_DIR}/tests/e2e/example/expected_console" console)
  string(REPLACE "\r\n" "\n" console "${console}")
  if(NOT shown STREQUAL console)
    string(APPEND failures "\n  README.md shows the example's console as\n"
                           "${shown}\n  but the example gives\n${console}")
  endif()
endif()

# The build recipes of the manual page are the README's, which the package
# tests run: each README block is one example block of the page, once the
# page's escapes are undone.
include("${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake")
string(REPLACE "\n\\&" "\n" examples "${page}")
string(REPLACE "\\-" "-" examples "${examples}")
string(REPLACE "\\(aq" "'" examples "${examples}")
string(REPLACE "\\e" "\\" examples "${examples}")
foreach(kind make ninja meson cmake)
  readme_block("${SOURCE_DIR}/README.md" ${kind} block)
  string(FIND "${examples}" "\n.EX\n${block}.EE\n" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  incmerge.1 lacks the README's ${kind} block")
  endif()
endforeach()

# The build tools' guide repeats the README's make and Ninja recipes beside
# what it says of each tool.
file(READ "${SOURCE_DIR}/docs/build-tools.md" guide)
foreach(kind make ninja)
  readme_block("${SOURCE_DIR}/README.md" ${kind} block)
  string(FIND "${guide}" "\n```${kind}\n${block}```\n" at)
  if(at EQUAL -1)
    string(APPEND failures
           "\n  docs/build-tools.md lacks the README's ${kind} block")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the documents disagree:${failures}")
endif()
