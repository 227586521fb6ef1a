# find_package(incmerge): the installed command as the imported executable
# incmerge::incmerge, and incmerge_merge(), which merges a file at build
# time and rebuilds it whenever one of its parts changes.
include("${CMAKE_CURRENT_LIST_DIR}/incmergeTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/incmergeMerge.cmake")
