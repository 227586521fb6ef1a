# Tables of cases for the CMake-script tests: one row per line, cells parted
# by "|", blanks around a cell dropped unless the cell is written in double
# quotes. Rows and cells are cut out of the text by position, never through
# a CMake list, which would merge rows at a '[' and split cells at a ';'.
#
#   table_read(outputs 3 [[
#     cost$.txt    | TRUE | TRUE
#     "blank "     | TRUE | TRUE
#   ]])
#   foreach(row RANGE 1 ${outputs_rows})
#     table_ran(outputs)
#     ... ${outputs_${row}_1} ...
#   endforeach()
#   table_expect_all_ran(outputs)

# The number of lines of `text` that hold more than blanks, counted from
# the text alone, so that a reader that loses rows cannot agree with it.
function(table_lines_written text out_var)
  string(REGEX REPLACE "[ \t]*\n" "\n" text "\n${text}\n")
  string(REGEX REPLACE "\n+" "\n" text "${text}")
  string(REGEX REPLACE "[^\n]" "" newlines "${text}")
  string(LENGTH "${newlines}" count)
  math(EXPR count "${count} - 1")
  set(${out_var} ${count} PARENT_SCOPE)
endfunction()

# `cell` without the blanks around it, and without its double quotes.
function(table_cell cell out_var)
  string(STRIP "${cell}" cell)
  if(cell MATCHES "^\"(.*)\"$")
    set(cell "${CMAKE_MATCH_1}")
  endif()
  set(${out_var} "${cell}" PARENT_SCOPE)
endfunction()

# Sets <name>_rows and <name>_<row>_<column> for rows and columns from 1.
# Stops the test when a row has other than `columns` cells.
function(table_read name columns text)
  table_lines_written("${text}" written)
  set(rows 0)
  string(APPEND text "\n")
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    string(SUBSTRING "${text}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "")
      continue()
    endif()
    math(EXPR rows "${rows} + 1")
    set(column 0)
    while(TRUE)
      math(EXPR column "${column} + 1")
      string(FIND "${line}" "|" bar)
      if(bar EQUAL -1)
        table_cell("${line}" cell)
      else()
        string(SUBSTRING "${line}" 0 ${bar} cell)
        table_cell("${cell}" cell)
        math(EXPR bar "${bar} + 1")
        string(SUBSTRING "${line}" ${bar} -1 line)
      endif()
      set(${name}_${rows}_${column} "${cell}" PARENT_SCOPE)
      if(bar EQUAL -1)
        break()
      endif()
    endwhile()
    if(NOT column EQUAL columns)
      message(FATAL_ERROR "table ${name}, row ${rows}: ${column} cells "
                          "where the table has ${columns}")
    endif()
  endwhile()
  if(NOT rows EQUAL written)
    message(FATAL_ERROR "table ${name}: read ${rows} rows of the ${written} "
                        "written")
  endif()
  set(${name}_rows ${rows} PARENT_SCOPE)
  set(${name}_written ${written} PARENT_SCOPE)
  set(${name}_ran 0 PARENT_SCOPE)
endfunction()

# Counts one row of the table `name` as run; call it first in the loop's
# body, before any continue().
macro(table_ran name)
  math(EXPR ${name}_ran "${${name}_ran} + 1")
endmacro()

# Stops the test when fewer rows of `name` ran than its text holds.
function(table_expect_all_ran name)
  if(NOT ${name}_ran EQUAL ${name}_written)
    message(FATAL_ERROR "table ${name}: ran ${${name}_ran} of the "
                        "${${name}_written} rows written")
  endif()
endfunction()
