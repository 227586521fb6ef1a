# Runs the tests of a Windows build under Wine.
#
# Every test shares one Wine prefix in the build tree. A setup test starts the
# prefix's server and brings the prefix up once; a cleanup test stops the
# server again. Without them each Wine process would start a server of its
# own, and CTest would wait for every such server to exit, since it inherits
# the test's output pipe.

list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 incmerge_wine)
get_filename_component(incmerge_wine_dir "${incmerge_wine}" DIRECTORY)
# The server itself, not a wrapper script that adds options of its own.
find_program(INCMERGE_WINESERVER NAMES wineserver64 wineserver
             HINTS "${incmerge_wine_dir}"
             PATHS /usr/lib/wine /usr/lib64/wine /usr/bin
             NO_CMAKE_FIND_ROOT_PATH)
if(NOT INCMERGE_WINESERVER)
  message(FATAL_ERROR "The tests under Wine need wineserver; none was found "
                      "beside ${incmerge_wine}")
endif()

# WINEDEBUG=-all keeps Wine's diagnostics off standard error; set it to
# -all,err+module to see which DLL is missing when a program ends with status
# 53 and no message. No window system, and no offer to install the .NET and
# HTML run-times while the prefix is created. A UTF-8 locale makes Wine pass
# the tests' UTF-8 names and words to the program as the characters they
# are; its ANSI code page is then 1252.
set_property(GLOBAL PROPERTY incmerge_wine_environment
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
  "WINEDEBUG=-all"
  "LC_ALL=C.UTF-8"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "DISPLAY=")
get_property(incmerge_wine_environment GLOBAL
             PROPERTY incmerge_wine_environment)

foreach(action start stop)
  add_test(NAME wine.${action}
           COMMAND "${CMAKE_COMMAND}" -DACTION=${action}
                   "-DWINE=${incmerge_wine}"
                   "-DWINESERVER=${INCMERGE_WINESERVER}"
                   -P "${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake")
  set_tests_properties(wine.${action} PROPERTIES
    ENVIRONMENT "${incmerge_wine_environment}" TIMEOUT 300)
endforeach()
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

# Makes every test registered so far in the calling directory run in the
# shared prefix.
function(incmerge_tests_under_wine)
  get_property(tests DIRECTORY PROPERTY TESTS)
  get_property(environment GLOBAL PROPERTY incmerge_wine_environment)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED wine)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT ${environment})
  endif()
endfunction()
