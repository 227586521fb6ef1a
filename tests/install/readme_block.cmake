# readme_block(<file.md> <kind> <out_var> [CONTAINING <text>]): the text of
# the document's first fenced block of that kind (```make, ```ninja,
# ```meson, ```cmake), byte for byte; with CONTAINING, of the first such
# block that holds <text>.
function(readme_block readme_file kind out_var)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "CONTAINING" "")
  file(READ "${readme_file}" rest)
  set(fence "\n```${kind}\n")
  string(LENGTH "${fence}" length)
  while(TRUE)
    string(FIND "${rest}" "${fence}" start)
    if(start EQUAL -1)
      message(FATAL_ERROR "${readme_file} has no ${kind} block "
                          "holding '${arg_CONTAINING}'")
    endif()
    math(EXPR start "${start} + ${length}")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "```\n" end)
    string(SUBSTRING "${rest}" 0 ${end} block)
    string(FIND "${block}" "${arg_CONTAINING}" holds)
    if(NOT holds EQUAL -1)
      break()
    endif()
  endwhile()
  set(${out_var} "${block}" PARENT_SCOPE)
endfunction()
