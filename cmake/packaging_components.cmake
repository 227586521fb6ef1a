# Read by cpack once per generator. The archives hold what `cmake --install`
# installs; the Debian package takes the "debian" component instead of the
# "license" one, because its copyright file carries the licence.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
endif()
