# Run by CPack on the staged files of every package, before they are packed
# (CPACK_PRE_BUILD_SCRIPTS, set in cmake/packaging.cmake).
#
# 1. The changelog's top entry must be for this version: a release without
#    its entry would ship a changelog that contradicts the package version.
# 2. Binaries and libraries are stripped as dh_strip strips them, so no
#    debugging symbols, comments or notes are shipped:
#      programs          --remove-section=.comment --remove-section=.note
#      shared libraries  the same, and --strip-unneeded
#      static libraries  --strip-debug, the same sections, deterministic archives
# 3. The dependencies of the library package, from dpkg-shlibdeps on its
#    stripped library, as CPack finds them for the other packages (CPack's
#    own step is off for it: cmake/packaging.cmake says why).

if(NOT CPACK_TW_CHANGELOG_UPSTREAM STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "packaging/changelog: the top entry is for version "
                      "${CPACK_TW_CHANGELOG_UPSTREAM}, the project is at ${CPACK_PACKAGE_VERSION}; "
                      "add an entry for ${CPACK_PACKAGE_VERSION}-1 before packaging")
endif()

set(section_args --remove-section=.comment --remove-section=.note)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 8 HEX)
  if(magic MATCHES "^7f454c46")  # ELF
    if(path MATCHES "\\.so(\\.[0-9.]+)?$")
      set(args --strip-unneeded ${section_args})
    else()
      set(args ${section_args})
    endif()
  elseif(magic STREQUAL "213c617263683e0a")  # "!<arch>\n": a static library
    set(args --strip-debug ${section_args} --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND "${CPACK_TW_STRIP}" ${args} "${path}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${path}: ${err}")
  endif()
endforeach()

file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/library/*/libtwqueryid.so.*")
foreach(path IN LISTS libraries)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  # dpkg-shlibdeps wants to be run from a source tree: an empty debian/control.
  set(work "${CPACK_TEMPORARY_DIRECTORY}/shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O "${path}" WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE substvars ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(REMOVE_RECURSE "${work}")
  if(NOT rc EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps ${path}: ${err}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endforeach()
