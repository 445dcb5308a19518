# The digest engines as a library, for programs that digest queries themselves
# (proxies, agents, log shippers). `cmake --install` adds:
#
#   include/tw-query-id/core/digest/digest.h         SQL digest       (tw::digest)
#   include/tw-query-id/core/digest/options.h        its settings by option name
#   include/tw-query-id/core/redis/digest.h          Redis digest     (tw::redis)
#   include/tw-query-id/core/digest/redis/digest.h   the same, by its former path
#   include/tw-query-id/core/ident/ident.h           query ID         (tw::ident)
#   include/tw-query-id/twq.h                        the C API        (twq_*)
#   <libdir>/libtw_digest.a, libtw_redis.a, libtw_ident.a
#   <libdir>/libtwqueryid.a, libtwqueryid.so         the C API, static and for linking the shared one
#   <libdir>/cmake/twqueryid/   find_package(twqueryid): twqueryid::digest, ::redis, ::ident,
#                               ::twq (the C API, shared), ::twq_static
#   <libdir>/pkgconfig/twqueryid.pc, twq.pc
#   share/doc/tw-query-id-dev/examples/embed/   a program built against them
#
# <libdir> is lib/<multiarch triplet> on Debian (cmake/install_dirs.cmake).
# All in the install component "development" (`cmake --install build
# --component development` installs only these): the Debian package
# tw-query-id-dev (cmake/packaging.cmake). The shared C API library itself,
# <libdir>/libtwqueryid.so.1 and the file it names, is the component
# "library": the package libtwqueryid1.
#
# The headers keep their paths below src/, so code includes them the same way
# inside and outside this tree ("core/digest/digest.h"); the extra tw-query-id
# folder keeps the generic "core" name out of the shared include directory.
#
# Sanitizer and fuzz builds are instrumented; such libraries would not link
# into an ordinary program, so they install none.
if(TW_INSTRUMENTED)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TW_LIB_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tw-query-id)
set(TW_LIB_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/twqueryid)
set(TW_LIB_TARGETS tw_digest tw_redis tw_ident)
set(TW_CAPI_TARGETS tw_capi tw_capi_static)

# The library folders name the source tree as their include directory; an
# exported target may only carry that inside this build.
foreach(target IN LISTS TW_LIB_TARGETS)
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
  # The public headers use C++20 (std::span, defaulted comparisons).
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_20)
endforeach()
set_target_properties(tw_digest PROPERTIES EXPORT_NAME digest)
set_target_properties(tw_redis PROPERTIES EXPORT_NAME redis)
set_target_properties(tw_ident PROPERTIES EXPORT_NAME ident)
set_target_properties(tw_capi PROPERTIES EXPORT_NAME twq)
set_target_properties(tw_capi_static PROPERTIES EXPORT_NAME twq_static)
# The same names inside this build, so an embedding project can also pull this
# tree in with add_subdirectory() and keep its target_link_libraries() lines.
add_library(twqueryid::digest ALIAS tw_digest)
add_library(twqueryid::redis ALIAS tw_redis)
add_library(twqueryid::ident ALIAS tw_ident)
add_library(twqueryid::twq ALIAS tw_capi)
add_library(twqueryid::twq_static ALIAS tw_capi_static)

install(TARGETS ${TW_LIB_TARGETS} EXPORT twqueryidTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${TW_LIB_INCLUDEDIR})
# The C API: the static library and the unversioned link to the shared one
# for development, the shared library itself for the library package.
install(TARGETS ${TW_CAPI_TARGETS} EXPORT twqueryidTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/capi/tw-query-id/twq.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tw-query-id COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/src/core/digest/digest.h ${PROJECT_SOURCE_DIR}/src/core/digest/options.h
        DESTINATION ${TW_LIB_INCLUDEDIR}/core/digest COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/src/core/redis/digest.h
        DESTINATION ${TW_LIB_INCLUDEDIR}/core/redis COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/src/core/redis/former_path_digest.h
        DESTINATION ${TW_LIB_INCLUDEDIR}/core/digest/redis RENAME digest.h COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/src/core/ident/ident.h
        DESTINATION ${TW_LIB_INCLUDEDIR}/core/ident COMPONENT development)
install(EXPORT twqueryidTargets NAMESPACE twqueryid:: DESTINATION ${TW_LIB_CMAKEDIR}
        COMPONENT development)

# The package re-finds what the static libraries need at link time: RE2 under
# the same imported name as here (it has no CMake package on Debian, only
# pkg-config), and libcrypto for the MD5 of the query ID.
set(TW_LIB_CONFIG ${PROJECT_BINARY_DIR}/library/twqueryidConfig.cmake)
file(CONFIGURE OUTPUT ${TW_LIB_CONFIG} @ONLY CONTENT [=[
# find_package(twqueryid): the tw-query-id digest engines.
#   twqueryid::digest      SQL digest (tw::digest, "core/digest/digest.h"), static
#   twqueryid::redis       Redis command digest (tw::redis, "core/redis/digest.h"), static
#   twqueryid::ident       query ID (tw::ident, "core/ident/ident.h"), static
#   twqueryid::twq         the C API (<tw-query-id/twq.h>), libtwqueryid.so.1
#   twqueryid::twq_static  the same, static
include(CMakeFindDependencyMacro)
find_dependency(OpenSSL COMPONENTS Crypto)
if(NOT TARGET PkgConfig::RE2)
  find_dependency(PkgConfig)
  pkg_check_modules(RE2 QUIET IMPORTED_TARGET re2)
  if(NOT TARGET PkgConfig::RE2)
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "twqueryid needs RE2 (pkg-config re2; Debian: libre2-dev)")
    return()
  endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/twqueryidTargets.cmake)
]=])
# Query IDs are only comparable within one major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/library/twqueryidConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${TW_LIB_CONFIG} ${PROJECT_BINARY_DIR}/library/twqueryidConfigVersion.cmake
        DESTINATION ${TW_LIB_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so the tree
# still works when installed with `cmake --install --prefix` somewhere else or
# moved. The libraries are static, so their own needs go in Requires, not
# Requires.private; C++20 is the user's flag to set (-std=c++20 or later).
file(RELATIVE_PATH TW_LIB_PC_TO_PREFIX
     /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TW_LIB_PC_TO_PREFIX "${TW_LIB_PC_TO_PREFIX}")
set(TW_LIB_PC ${PROJECT_BINARY_DIR}/library/twqueryid.pc)
file(CONFIGURE OUTPUT ${TW_LIB_PC} @ONLY CONTENT [=[
prefix=${pcfiledir}/@TW_LIB_PC_TO_PREFIX@
includedir=${prefix}/@TW_LIB_INCLUDEDIR@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@

Name: twqueryid
Description: tw-query-id digest engines: SQL and Redis digests and 64-bit query IDs
Version: @PROJECT_VERSION@
Requires: re2 libcrypto
Cflags: -I${includedir}
Libs: -L${libdir} -ltw_digest -ltw_redis -ltw_ident
]=])
install(FILES ${TW_LIB_PC} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# pkg-config for the C API: `--libs twq` links the shared library; a static
# link (`--static --libs twq`, with libtwqueryid.a named as a file or after
# -Wl,-Bstatic) also needs RE2, libcrypto and the C++ runtime.
set(TW_CAPI_PC ${PROJECT_BINARY_DIR}/library/twq.pc)
file(CONFIGURE OUTPUT ${TW_CAPI_PC} @ONLY CONTENT [=[
prefix=${pcfiledir}/@TW_LIB_PC_TO_PREFIX@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@

Name: twq
Description: tw-query-id's C API: SQL and Redis digests and 64-bit query IDs
Version: @PROJECT_VERSION@
Requires.private: re2 libcrypto
Cflags: -I${includedir}
Libs: -L${libdir} -ltwqueryid
Libs.private: -lstdc++ -lm
]=])
install(FILES ${TW_CAPI_PC} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The embedding example, as users start from it.
install(FILES ${PROJECT_SOURCE_DIR}/examples/embed/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/embed/main.cc
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tw-query-id-dev/examples/embed COMPONENT development)
