# Starts or stops the Wine server of the tests' prefix ($ENV{WINEPREFIX}).
#
#   cmake -DACTION=start|stop -DWINE=<loader> -DWINESERVER=<server>
#         -P wine_prefix.cmake
#
# start stops a server that an interrupted run left behind, starts a
# persistent one and creates or updates the prefix; stop ends the server and
# every Wine process of the prefix.
cmake_minimum_required(VERSION 3.25)

foreach(required ACTION WINE WINESERVER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "wine_prefix.cmake needs -D${required}=...")
  endif()
endforeach()
if("$ENV{WINEPREFIX}" STREQUAL "")
  message(FATAL_ERROR "wine_prefix.cmake needs WINEPREFIX in the environment")
endif()
set(prefix "$ENV{WINEPREFIX}")

# The server and the processes that the prefix starts outlive this script, so
# none of them may hold a stream of CTest's. Nor may they see a terminal,
# where Wine writes escape sequences.
set(detached INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)

# Stops the prefix's server, if one runs, and waits until it is gone.
function(stop_server)
  execute_process(COMMAND "${WINESERVER}" -k ${detached})
  execute_process(COMMAND "${WINESERVER}" -w ${detached})
endfunction()

if(ACTION STREQUAL "stop")
  stop_server()
  return()
elseif(NOT ACTION STREQUAL "start")
  message(FATAL_ERROR "ACTION must be start or stop, not '${ACTION}'")
endif()

stop_server()
file(MAKE_DIRECTORY "${prefix}")
# Persistent for as long as the tests run; after an interrupted run it still
# goes away once no Windows process has run for a minute.
execute_process(COMMAND "${WINESERVER}" -p60 ${detached}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WINESERVER} -p60 failed: ${status}")
endif()

set(log "${prefix}/wineboot.log")
execute_process(COMMAND "${WINE}" wineboot --init
                INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}"
                RESULT_VARIABLE status TIMEOUT 240)
if(NOT status EQUAL 0)
  file(READ "${log}" output)
  message(FATAL_ERROR "wineboot --init failed (${status}):\n${output}")
endif()
