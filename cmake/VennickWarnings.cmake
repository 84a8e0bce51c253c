# Warnings on our own code. They are errors where we build (the presets, and
# so CI), where a new warning is ours to fix at once; someone building a
# release or a distribution with another compiler or other flags gets them
# as warnings, and a build.
option(VENNICK_WERROR "Treat warnings on our own code as errors" OFF)

function(vennick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(VENNICK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
