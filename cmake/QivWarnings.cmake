# Warnings for the project's own targets; JUCE's headers come in as system headers.
function(qiv_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual -Wno-missing-field-initializers)
  if(QIV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(QIV_WERROR "Treat warnings as errors" OFF)
