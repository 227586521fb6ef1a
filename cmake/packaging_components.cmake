# Read by cpack once per generator. The archives hold what `cmake --install`
# installs; the Debian package takes the "debian" component instead of the
# "license" one, because its copyright file carries the licence.
#
# Every package is made of components, even a single archive: CPack sorts
# the names of a component's files, where a whole installation goes into an
# archive in the order the file system lists it, which differs from one
# file system to the next. The licence's component repeats the folders that
# hold it.
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
else()
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL Unspecified license)
endif()
