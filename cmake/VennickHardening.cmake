# The distribution's hardening, in the optimised builds of Linux programs and
# libraries: fortified C library calls, stack protection, read-only
# relocations bound at start (relro, now) and position-independent programs.
# The sanitizers' builds keep their own runtimes' view (a fortified call
# would pass around their checks), and a build whose flags already choose a
# level of fortification keeps that one.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
option(VENNICK_HARDEN "Harden the optimised builds as the distribution does" ON)

if(VENNICK_HARDEN AND NOT WIN32 AND NOT VENNICK_SANITIZE)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options("$<${optimised}:-D_FORTIFY_SOURCE=2>")
  endif()
  add_compile_options("$<${optimised}:-fstack-protector-strong>")
  add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")
endif()
