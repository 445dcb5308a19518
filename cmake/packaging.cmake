# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local     programs, manual pages, licence notice
#                                                 (tw-log-records installs from its own folder)
#   cmake --build build --target package          build/tw-query-id_<version>_<arch>.deb
#
# The licence notice is the program's own -license text, written at build time,
# so the installed copy can never drift from what the binary prints.

include(GNUInstallDirs)

set(TW_LICENSE_NOTICE ${PROJECT_BINARY_DIR}/packaging/copyright)
add_custom_command(
  OUTPUT ${TW_LICENSE_NOTICE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  # Sanitizer builds run the program here too; a leak report must not fail the build.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:tw-query-id> -license -config-file= > ${TW_LICENSE_NOTICE}
  DEPENDS tw-query-id
  COMMENT "Writing the licence notice"
  VERBATIM)

# Debian wants manual pages compressed, with no time stamp in the gzip header
# so the package is reproducible.
set(TW_MAN_PAGE ${PROJECT_BINARY_DIR}/packaging/tw-query-id.1.gz)
find_program(TW_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${TW_MAN_PAGE}
  COMMAND ${TW_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/tw-query-id.1 > ${TW_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/tw-query-id.1
  COMMENT "Compressing the manual page"
  VERBATIM)

add_custom_target(tw_install_docs ALL DEPENDS ${TW_LICENSE_NOTICE} ${TW_MAN_PAGE})

install(TARGETS tw-query-id RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TW_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TW_LICENSE_NOTICE} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tw-query-id)
set(CPACK_PACKAGE_VENDOR "Tarnwell")
set(CPACK_PACKAGE_CONTACT "Tarnwell <tw-query-id@tarnwell.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn database queries into stable 64-bit query IDs")
set(CPACK_PACKAGE_DESCRIPTION
  "tw-query-id reads SQL (SQL Server, MySQL, PostgreSQL) or Redis command lines
from standard input and writes, for each query, a 64-bit ID of its digest: the
query with literals, lists and comments normalised away, so that every query of
one shape gets one ID on every machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time libraries (the C library; RE2, OpenSSL's MD5 and the C++ runtime are linked in) are
# found by dpkg-shlibdeps. libcurl is opened at run time for the parameter store, so it is
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel")
set(CPACK_STRIP_FILES ON)
include(CPack)
