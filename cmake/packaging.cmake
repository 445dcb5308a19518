# Installation and the Debian packages.
#
#   cmake --install build --prefix /usr/local     everything below
#   cmake --build build --target package          build/<package>_<version>_<arch>.deb, one per package
#
# Each Debian package is one install component, declared with
# tw_deb_package() at the end of this file:
#
#   package            component     contents
#   tw-query-id        runtime       the programs (tw-query-id, tw-log-records, tw-query-report),
#                                    their manual pages, the licence notice
#   tw-query-id-dev    development   headers, static libraries, the link to the shared
#                                    library, CMake package, .pc files, embedding example
#                                    (installed by cmake/library.cmake)
#   libtwqueryid1      library       the C API's shared library, libtwqueryid.so.1
#   python3-twqueryid  python        the Python module twqueryid (src/python)
#
# To ship another program in tw-query-id: tw_install_program(<target>) below,
# with its manual page in docs/<target>.1.
# To add a package: install its files with COMPONENT <component>, and add one
# tw_deb_package(<component> <package> ...) call.
#
# Every package gets the same DEP-5 copyright file (packaging/copyright) and
# the Debian changelog (packaging/changelog, whose top entry gives the package
# version: <project version>-<Debian revision>) in /usr/share/doc/<package>,
# and, when packaging/lintian-overrides exists, its lintian overrides, each
# after a comment with its reason (none are needed today).
# Packaging strips binaries and libraries as dh_strip does
# (cmake/deb_prebuild.cmake).

include(GNUInstallDirs)  # after cmake/install_dirs.cmake

set(TW_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${TW_PACKAGING_DIR})
find_program(TW_GZIP gzip REQUIRED)

# Debian compresses documentation, manual pages and changelogs with gzip -9,
# without a time stamp in the header so the package is reproducible.
function(tw_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${TW_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
endfunction()

# tw_install_program(<target> [COMPONENT <component>]): a program in bin/ with
# its manual page docs/<target>.1, by default in the tw-query-id package.
function(tw_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT runtime)
  endif()
  set(page ${TW_PACKAGING_DIR}/${target}.1.gz)
  tw_gzip(${PROJECT_SOURCE_DIR}/docs/${target}.1 ${page})
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${arg_COMPONENT})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${arg_COMPONENT})
endfunction()

# ---- the tw-query-id package ----------------------------------------------

tw_install_program(tw-query-id)
tw_install_program(tw-log-records)
tw_install_program(tw-query-report)

# The licence notice is the program's own -license text, written at build
# time, so the installed copy can never drift from what the binary prints.
set(TW_LICENSE_NOTICE ${TW_PACKAGING_DIR}/NOTICE)
add_custom_command(
  OUTPUT ${TW_LICENSE_NOTICE}
  # Sanitizer builds run the program here too; a leak report must not fail the build.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:tw-query-id> -license -config-file= > ${TW_LICENSE_NOTICE}
  DEPENDS tw-query-id
  COMMENT "Writing the licence notice"
  VERBATIM)
tw_gzip(${TW_LICENSE_NOTICE} ${TW_LICENSE_NOTICE}.gz)
add_custom_target(tw_license_notice ALL DEPENDS ${TW_LICENSE_NOTICE}.gz)
install(FILES ${TW_LICENSE_NOTICE}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# ---- Debian packages --------------------------------------------------------

# The package version comes from the changelog's top entry, as
# dpkg-buildpackage takes it; its upstream part must be this project's version
# (checked when packaging, so a forgotten entry stops `package`, not the build).
set(TW_DEB_CHANGELOG_SOURCE ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TW_DEB_CHANGELOG_SOURCE})
file(STRINGS ${TW_DEB_CHANGELOG_SOURCE} TW_DEB_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT TW_DEB_CHANGELOG_TOP MATCHES "^tw-query-id \\(([^)]+)-([^-)]+)\\) ")
  message(FATAL_ERROR "${TW_DEB_CHANGELOG_SOURCE}: the first line is not a changelog entry for "
                      "tw-query-id with a Debian revision: ${TW_DEB_CHANGELOG_TOP}")
endif()
set(CPACK_TW_CHANGELOG_UPSTREAM ${CMAKE_MATCH_1})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(TW_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(TW_DEB_CHANGELOG ${TW_PACKAGING_DIR}/changelog.Debian.gz)
tw_gzip(${TW_DEB_CHANGELOG_SOURCE} ${TW_DEB_CHANGELOG})
add_custom_target(tw_deb_changelog ALL DEPENDS ${TW_DEB_CHANGELOG})

# tw_deb_package(<component> <package> SECTION <section> DESCRIPTION <synopsis> <paragraph>...
#                [DEPENDS <dep>...] [RECOMMENDS <dep>...] [SUGGESTS <dep>...])
# One binary package made of one install component. The description's first
# item is the synopsis, each further item a paragraph (wrapped by CPack); a
# ";" would split an item, as in any CMake list.
# dpkg-shlibdeps adds the shared libraries its programs link.
macro(tw_deb_package component package)
  cmake_parse_arguments(tw_pkg "" "SECTION" "DESCRIPTION;DEPENDS;RECOMMENDS;SUGGESTS" ${ARGN})
  string(TOUPPER ${component} tw_pkg_c)
  set(CPACK_DEBIAN_${tw_pkg_c}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${tw_pkg_c}_PACKAGE_SECTION ${tw_pkg_SECTION})
  list(POP_FRONT tw_pkg_DESCRIPTION tw_pkg_synopsis)
  list(JOIN tw_pkg_DESCRIPTION "\n\n" tw_pkg_text)
  set(CPACK_DEBIAN_${tw_pkg_c}_DESCRIPTION "${tw_pkg_synopsis}\n${tw_pkg_text}")
  list(JOIN tw_pkg_DEPENDS ", " CPACK_DEBIAN_${tw_pkg_c}_PACKAGE_DEPENDS)
  list(JOIN tw_pkg_RECOMMENDS ", " CPACK_DEBIAN_${tw_pkg_c}_PACKAGE_RECOMMENDS)
  list(JOIN tw_pkg_SUGGESTS ", " CPACK_DEBIAN_${tw_pkg_c}_PACKAGE_SUGGESTS)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${TW_DEB_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides RENAME ${package}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
  endif()
endmacro()

set(CPACK_COMPONENTS_ALL)
tw_deb_package(runtime tw-query-id
  SECTION database
  DESCRIPTION
    "turn database queries into stable 64-bit query IDs"
    "tw-query-id reads SQL (SQL Server, MySQL, PostgreSQL) or Redis command
lines from standard input and writes, for each query, a 64-bit ID of its
digest: the query with literals, lists and comments normalised away, so that
every query of one shape gets one ID on every machine."
    "tw-log-records turns server logs into its input: PostgreSQL stderr,
csvlog and jsonlog, MariaDB and MySQL general and slow logs, and Redis
MONITOR output, plain or compressed with gzip or zstd."
    "tw-query-report reads the same logs, digests them the same way and ranks
the query shapes by what they cost: per ID the count, total, mean and
percentiles of the durations, first and last time seen, an example, users
and databases, as a text table, JSON Lines or a self-contained HTML page."
  # libcurl is opened at run time, only to read options from the AWS Systems
  # Manager parameter store; without it everything else works. 7.85 is the
  # first with every option the program sets (CURLOPT_PROTOCOLS_STR).
  RECOMMENDS "libcurl4 (>= 7.85.0)"
  # GNU parallel runs the program on the hosts where the logs are.
  SUGGESTS parallel)
tw_deb_package(development tw-query-id-dev
  SECTION libdevel
  DESCRIPTION
    "digest engines of tw-query-id as static libraries (development files)"
    "The SQL and Redis digest engines and the 64-bit query ID of tw-query-id,
for programs that digest queries themselves (proxies, agents, log shippers):
C++20 headers, static libraries, a CMake package (find_package(twqueryid))
and a pkg-config file (twqueryid)."
    "The digests and IDs are the same as those of the tw-query-id program."
  # What the CMake package and the .pc file name for linking: RE2 (through
  # pkg-config) and libcrypto.
  DEPENDS libre2-dev libssl-dev "pkgconf | pkg-config"
          "libtwqueryid1 (= ${TW_DEB_VERSION})")
tw_deb_package(library libtwqueryid1
  SECTION libs
  DESCRIPTION
    "tw-query-id's query digests and 64-bit query IDs as a C library"
    "The SQL and Redis digest engines and the 64-bit query ID of tw-query-id
behind a C API, for programs in C or any language that calls C. Digesters
hold settings of their own and may be shared by threads."
    "The digests and IDs are the same as those of the tw-query-id program.")
if(TARGET twqueryid)
# For the Python 3 minor version it was built for (its extension suffix
# names it), as dh_python3 would have it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
math(EXPR TW_PYTHON_NEXT_MINOR "${Python3_VERSION_MINOR} + 1")
tw_deb_package(python python3-twqueryid
  SECTION python
  DESCRIPTION
    "tw-query-id's query digests and 64-bit query IDs for Python 3"
    "The Python module twqueryid: a Digester gives the digest, verb and
64-bit query ID of SQL (SQL Server, MySQL, PostgreSQL) and Redis queries,
one at a time or a list at a time with the GIL released, the same as the
tw-query-id program gives; a LogReader reads the statements of PostgreSQL,
MariaDB, MySQL and Redis logs as tw-log-records does."
  DEPENDS "libtwqueryid1 (= ${TW_DEB_VERSION})"
          "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})"
          "python3 (<< ${Python3_VERSION_MAJOR}.${TW_PYTHON_NEXT_MINOR})")
endif()

# The library package's control files: shlibs and symbols (for the
# dependencies of programs built against it), and the ldconfig trigger that
# updates the loader's cache. CPack's own dependency step is left out for
# this package, as it would add maintainer scripts that call ldconfig
# instead; cmake/deb_prebuild.cmake runs dpkg-shlibdeps for it.
set(TW_LIBRARY_CONTROL ${TW_PACKAGING_DIR}/libtwqueryid1)
file(MAKE_DIRECTORY ${TW_LIBRARY_CONTROL})
file(WRITE ${TW_LIBRARY_CONTROL}/shlibs "libtwqueryid 1 libtwqueryid1 (>= ${PROJECT_VERSION})\n")
configure_file(${PROJECT_SOURCE_DIR}/packaging/libtwqueryid1.symbols ${TW_LIBRARY_CONTROL}/symbols COPYONLY)
file(WRITE ${TW_LIBRARY_CONTROL}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${TW_LIBRARY_CONTROL}/shlibs ${TW_LIBRARY_CONTROL}/symbols ${TW_LIBRARY_CONTROL}/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)

# Instrumented builds are for testing only; they make no packages.
if(TW_INSTRUMENTED)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_PACKAGE_NAME tw-query-id)
set(CPACK_PACKAGE_VENDOR "Tarnwell")
set(CPACK_PACKAGE_CONTACT "tw-query-id developers <tw-query-id@tarnwell.dev>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tarnwell.dev/tw-query-id")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module links the library of this build, which is not installed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/capi)
# Stripped, with the sections Debian removes, by the script below instead of
# CMake's plain strip.
set(CPACK_STRIP_FILES OFF)
set(CPACK_TW_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_prebuild.cmake)
include(CPack)
