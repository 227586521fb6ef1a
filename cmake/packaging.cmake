# Installation of the documents and of the CMake package, and the packages
# CPack builds: a Debian package and a tar archive on Linux, a ZIP archive on
# Windows. The command itself is installed by src/CMakeLists.txt.
#
# Install components: the default one holds the command, its manual page,
# the README, the build tools' guide it links to and the Bazel rule;
# "license" the licence text; "debian" what Debian's rules ask of a package
# (copyright, changelog.gz, lintian overrides). A plain `cmake --install` installs the
# first two; the Debian package takes the first and the last (its copyright
# file carries the licence).

include(GNUInstallDirs)

set(incmerge_maintainer "incmerge developers <maintainers@incmerge.example>"
    CACHE STRING "Maintainer named in the packages: Name <address>")

if(WIN32)
  # An archive unpacked by hand: the documents sit beside bin/.
  install(FILES README.md DESTINATION .)
  install(FILES docs/build-tools.md docs/windows.md DESTINATION docs)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT license)
else()
  find_program(incmerge_gzip gzip REQUIRED)

  # Manual pages are installed compressed, without name or time stamp in
  # the gzip header so that the same page always gives the same bytes.
  set(incmerge_man_dir ${PROJECT_BINARY_DIR}/man)
  add_custom_command(
    OUTPUT ${incmerge_man_dir}/incmerge.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${incmerge_man_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/incmerge.1
            ${incmerge_man_dir}/incmerge.1
    COMMAND ${incmerge_gzip} -9nf ${incmerge_man_dir}/incmerge.1
    DEPENDS ${PROJECT_SOURCE_DIR}/incmerge.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(incmerge_manual_page ALL
                    DEPENDS ${incmerge_man_dir}/incmerge.1.gz)
  install(FILES ${incmerge_man_dir}/incmerge.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES docs/build-tools.md docs/windows.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT license)

  include(${CMAKE_CURRENT_LIST_DIR}/packaging_debian.cmake)
endif()

# The Bazel rule, a repository of its own that a WORKSPACE names by its
# folder: beside the documents in the Windows archive, in share/incmerge
# elsewhere. The scripts keep their execute bits, since Bazel runs merge.sh
# by its first line.
if(WIN32)
  set(incmerge_bazel_dir bazel)
else()
  set(incmerge_bazel_dir ${CMAKE_INSTALL_DATADIR}/incmerge/bazel)
endif()
install(FILES bazel/WORKSPACE bazel/BUILD.bazel bazel/incmerge.bzl
        DESTINATION ${incmerge_bazel_dir})
install(PROGRAMS bazel/merge.sh bazel/installed.sh
        DESTINATION ${incmerge_bazel_dir})

# find_package(incmerge): the imported command and incmerge_merge(). Its
# version file ignores the pointer size, since only a program is imported.
include(CMakePackageConfigHelpers)
set(incmerge_package_dir ${CMAKE_INSTALL_DATADIR}/cmake/incmerge)
install(EXPORT incmergeTargets NAMESPACE incmerge::
        DESTINATION ${incmerge_package_dir})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/incmergeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/package/incmergeConfig.cmake
              cmake/package/incmergeMerge.cmake
              ${PROJECT_BINARY_DIR}/incmergeConfigVersion.cmake
        DESTINATION ${incmerge_package_dir})

set(CPACK_PACKAGE_NAME incmerge)
set(CPACK_PACKAGE_VENDOR "incmerge developers")
set(CPACK_PACKAGE_CONTACT "${incmerge_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "merge a text file with the text files it includes")
set(CPACK_PACKAGE_DESCRIPTION
    "incmerge copies a text file to an output file line by line, replacing
each line that holds an #include directive by the contents of the file it
names, in which directives are expanded in turn. It names each file it
reads on the console, so a build script can turn the run into a dependency
list. Text is read and written in the CR LF format on every system.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}"
       incmerge_platform)
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${incmerge_platform}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack asks dpkg for the Debian architecture, which is the one of the
# machine that builds: a package cross-built for another processor, or
# built where there is no dpkg, takes the architecture of the processor it
# is built for. A processor Debian ships no architecture for still builds
# and installs, and gets its archive.
set(incmerge_debian_package ON)
if(NOT WIN32)
  find_program(incmerge_dpkg dpkg)
endif()
if(NOT WIN32 AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE
   AND (CMAKE_CROSSCOMPILING OR NOT incmerge_dpkg))
  include(${CMAKE_CURRENT_LIST_DIR}/debian_architecture.cmake)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" incmerge_processor)
  if(incmerge_processor MATCHES "^arm" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    block()
      include(CheckCXXSourceCompiles)
      set(CMAKE_REQUIRED_QUIET ON)
      check_cxx_source_compiles("#ifndef __ARM_PCS_VFP
#error floating-point arguments pass in integer registers
#endif
int main() { return 0; }" incmerge_arm_hard_float)
    endblock()
  endif()
  incmerge_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    PROCESSOR "${CMAKE_SYSTEM_PROCESSOR}"
    BYTE_ORDER "${CMAKE_CXX_BYTE_ORDER}"
    POINTER_SIZE "${CMAKE_SIZEOF_VOID_P}"
    ARM_HARD_FLOAT "${incmerge_arm_hard_float}")
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(incmerge_debian_package OFF)
    math(EXPR incmerge_bits "${CMAKE_SIZEOF_VOID_P} * 8")
    string(REPLACE "_ENDIAN" "-endian" incmerge_order
           "${CMAKE_CXX_BYTE_ORDER}")
    string(TOLOWER "${incmerge_order}" incmerge_order)
    message(STATUS "No Debian package: Debian ships no architecture for "
                   "${CMAKE_SYSTEM_PROCESSOR} (${incmerge_bits}-bit "
                   "${incmerge_order}); "
                   "-DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=NAME names one")
  endif()
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(NOT incmerge_debian_package)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

# Chooses the components of each generator when cpack runs.
set(CPACK_PROJECT_CONFIG_FILE
    ${CMAKE_CURRENT_LIST_DIR}/packaging_components.cmake)

include(CPack)
