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
