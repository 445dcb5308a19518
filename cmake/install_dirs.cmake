# Installation folders. On a multiarch system (Debian and its derivatives)
# libraries, the CMake package and the pkg-config file go below
# lib/<triplet> for every prefix, not only /usr: the Debian package needs
# /usr/lib/x86_64-linux-gnu, and the same folder under /usr/local is on the
# linker's, pkg-config's and find_package()'s search paths there too.
#
# A value given with -DCMAKE_INSTALL_LIBDIR wins; the plain "lib" that
# GNUInstallDirs chose in a build folder configured before this rule is
# replaced.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TW_MULTIARCH_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
  get_property(TW_LIBDIR_HELP CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR TW_LIBDIR_HELP STREQUAL "Object code libraries (lib)")
    set(CMAKE_INSTALL_LIBDIR ${TW_MULTIARCH_LIBDIR} CACHE PATH
        "Object code libraries (${TW_MULTIARCH_LIBDIR})" FORCE)
  endif()
endif()
include(GNUInstallDirs)
