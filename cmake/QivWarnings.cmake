# Warnings for the project's own targets; JUCE's headers come in as system headers.
option(QIV_WERROR "Treat warnings as errors" OFF)

set(QIV_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wno-missing-field-initializers)
if(QIV_WERROR)
  list(APPEND QIV_WARNING_FLAGS -Werror)
endif()

function(qiv_set_warnings target)
  target_compile_options(${target} PRIVATE ${QIV_WARNING_FLAGS})
endfunction()

# For targets that compile JUCE's module sources themselves (the deliverables, the VST3 host
# test): JUCE's sources without warnings, the listed sources of ours with the project's warnings
# and JUCE's headers as system headers. Source properties belong to a directory: call this in
# the directory that defines the targets.
function(qiv_set_warnings_beside_juce)
  file(GLOB juce_sources ${JUCE_MODULES_DIR}/*/*.cpp)
  set_source_files_properties(${juce_sources} PROPERTIES COMPILE_OPTIONS -w)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-isystem;${JUCE_MODULES_DIR};${QIV_WARNING_FLAGS}")
endfunction()
