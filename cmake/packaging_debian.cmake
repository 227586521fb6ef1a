# The files Debian's rules ask of a package, made from the project's own
# LICENSE and CHANGELOG.md so that each fact has one home: the copyright
# file, the changelog of this native package and, for a statically linked
# command, the lintian override that says so on purpose. Installed as the
# component "debian", which only the Debian package takes.

set(incmerge_debian_dir ${PROJECT_BINARY_DIR}/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# Debian's "Expat" licence is the MIT licence; the text goes below the
# header, indented by one blank, with "." standing for an empty line.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE incmerge_license)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" incmerge_license
       "${incmerge_license}")
string(REGEX REPLACE "\n+$" "" incmerge_license "${incmerge_license}")
string(REPLACE "\n\n" "\n.\n" incmerge_license "${incmerge_license}")
string(REPLACE "\n" "\n " incmerge_license "${incmerge_license}")
file(WRITE ${incmerge_debian_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: incmerge

Files: *
Copyright: 2026 incmerge developers
License: Expat
 ${incmerge_license}
")

# Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
function(incmerge_days_since_epoch year month day result)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 \
- ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${result} ${days} PARENT_SCOPE)
endfunction()

# The changelog entry of this version: the section of CHANGELOG.md headed
# "## <version> - <date>", its "- " items turned into "  * " items.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md incmerge_changes)
string(REPLACE "." "\\." incmerge_version_regex "${PROJECT_VERSION}")
if(incmerge_changes MATCHES
   "\n## ${incmerge_version_regex} - ([0-9]+)-([0-9]+)-([0-9]+)\n\n")
  incmerge_days_since_epoch(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}
                            incmerge_days)
  string(FIND "${incmerge_changes}" "${CMAKE_MATCH_0}" incmerge_start)
  string(LENGTH "${CMAKE_MATCH_0}" incmerge_length)
  math(EXPR incmerge_start "${incmerge_start} + ${incmerge_length}")
  string(SUBSTRING "${incmerge_changes}" ${incmerge_start} -1 incmerge_items)
  string(FIND "${incmerge_items}" "\n## " incmerge_end)
  string(SUBSTRING "${incmerge_items}" 0 ${incmerge_end} incmerge_items)
  math(EXPR incmerge_release_epoch "${incmerge_days} * 86400")
else()
  message(WARNING "CHANGELOG.md has no section for version ${PROJECT_VERSION}")
  set(incmerge_items "- Development build.\n")
  string(TIMESTAMP incmerge_release_epoch "%s" UTC)
endif()
string(REGEX REPLACE "\n+$" "" incmerge_items "${incmerge_items}")
string(REPLACE "\n  " "\n    " incmerge_items "${incmerge_items}")
string(REPLACE "\n- " "\n  * " incmerge_items "\n${incmerge_items}")
# string(TIMESTAMP) formats the time that SOURCE_DATE_EPOCH names.
set(incmerge_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${incmerge_release_epoch})
string(TIMESTAMP incmerge_release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${incmerge_saved_epoch}")
file(WRITE ${incmerge_debian_dir}/changelog
"incmerge (${PROJECT_VERSION}) unstable; urgency=medium
${incmerge_items}

 -- ${incmerge_maintainer}  ${incmerge_release_date}
")

execute_process(
  COMMAND ${incmerge_gzip} -9nc ${incmerge_debian_dir}/changelog
  OUTPUT_FILE ${incmerge_debian_dir}/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)

install(FILES ${incmerge_debian_dir}/copyright
              ${incmerge_debian_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

# Debian prefers shared libraries; this command is linked statically on
# purpose, because for a run of a few lines the dynamic linker's work on the
# C++ run-time library costs far more than the run itself.
get_target_property(incmerge_link_options incmerge LINK_OPTIONS)
if("-static" IN_LIST incmerge_link_options)
  file(WRITE ${incmerge_debian_dir}/incmerge.lintian-overrides
"# Linked statically on purpose: start-up cost of the dynamic C++ run-time.
incmerge: statically-linked-binary [usr/bin/incmerge]
")
  install(FILES ${incmerge_debian_dir}/incmerge.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME incmerge
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()
