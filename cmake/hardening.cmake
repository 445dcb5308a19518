# Hardening, as Debian builds its own packages (dpkg-buildflags with
# hardening=+all on Debian 12): position-independent executables, stack
# protector, fortified C library calls, format-string checks, and read-only
# relocations resolved at start-up (relro, bindnow).
#
# Applied to every target of an ordinary build, so the tests and benchmarks
# exercise and measure the code as it ships. Sanitizer and fuzz builds are
# left alone: their runtimes replace the C library's checked functions.
if(TW_INSTRUMENTED)
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# The checked functions need an optimised build, and a flag the builder gave
# already (Debian's CPPFLAGS carry one) must not be defined twice.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
