# Warnings for the project's own targets; JUCE's headers come in as system headers.
option(QIV_WERROR "Treat warnings as errors" OFF)

set(QIV_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wno-missing-field-initializers)
if(QIV_WERROR)
  list(APPEND QIV_WARNING_FLAGS -Werror)
endif()

function(qiv_set_warnings target)
  target_compile_options(${target} PRIVATE ${QIV_WARNING_FLAGS})
endfunction()
