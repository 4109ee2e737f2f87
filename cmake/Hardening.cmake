# The platform's usual hardening for everything built here: a
# position-independent executable, the stack protector, fortified C library
# calls and a read-only relocation table with immediate binding.
#
# _FORTIFY_SOURCE needs optimisation (glibc warns without it), and the
# sanitizer and fuzz builds bring their own checks of the same calls, so it
# is left to the optimised builds without them. It is undefined first in
# case the compiler already defines it.

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
if(NOT VARNABY_SANITIZE AND NOT VARNABY_FUZZ)
  add_compile_options(
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
