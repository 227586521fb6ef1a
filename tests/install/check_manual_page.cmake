# Formats the manual page with every warning of groff and of man turned on;
# any diagnostic fails the check. Where the tools are missing the check is
# skipped, except in CI, which installs them.
#
#   cmake -DPAGE=<incmerge.1> -P check_manual_page.cmake
cmake_minimum_required(VERSION 3.25)

find_program(groff groff)
find_program(man man)
if(NOT groff OR NOT man)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "groff and man are missing: install groff-base and "
                        "man-db")
  endif()
  message("SKIPPED: groff or man is missing (install groff-base and man-db)")
  return()
endif()

# The same width and character set on every machine; man's system call
# filter fails in some containers and is no part of the check.
set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
set(ENV{MAN_DISABLE_SECCOMP} 1)

set(failures "")
foreach(command IN ITEMS "${groff};-ww;-man;-z;${PAGE}"
                         "${man};--warnings;-l;${PAGE}")
  execute_process(COMMAND ${command} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE diagnostics)
  list(JOIN command " " shown)
  if(NOT status EQUAL 0 OR NOT diagnostics STREQUAL "")
    string(APPEND failures "\n${shown} (status ${status}):\n${diagnostics}")
  endif()
endforeach()
# groff -z formats nothing; man must have produced the page.
if(NOT output MATCHES "NAME\n +incmerge ")
  string(APPEND failures "\nman -l produced no page:\n${output}")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the manual page has faults:${failures}")
endif()
