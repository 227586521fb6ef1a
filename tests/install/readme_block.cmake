# readme_block(<README.md> <kind> <out_var>): the text of the README's one
# fenced block of that kind (```make, ```ninja, ```meson, ```cmake), byte
# for byte.
function(readme_block readme_file kind out_var)
  file(READ "${readme_file}" readme)
  set(fence "\n```${kind}\n")
  string(FIND "${readme}" "${fence}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${readme_file} has no ${kind} block")
  endif()
  string(LENGTH "${fence}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(FIND "${rest}" "```\n" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out_var} "${block}" PARENT_SCOPE)
endfunction()
