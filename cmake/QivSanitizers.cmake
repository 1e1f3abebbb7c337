# QIV_SANITIZE=address builds with ASan+UBSan, QIV_SANITIZE=thread with TSan. Every finding
# ends the process, so a test that meets undefined behaviour fails.
if(QIV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # GCC's flow analysis under the sanitizers reports uninitialised members of the standard
  # library's own types (std::function inside std::regex) that are not.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(QIV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-sanitize-recover=all)
  add_link_options(-fsanitize=thread -fno-sanitize-recover=all)
elseif(NOT QIV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QIV_SANITIZE must be empty, address or thread")
endif()

# With QIV_SANITIZE=address, JUCE's module sources (outside code that several targets compile
# again) are built without instrumentation: they are most of the build, and instrumenting them
# more than triples their compile time. Our code and tests stay instrumented, and allocations
# and the C library's memory functions are checked for every caller. Called once at the end of
# the top-level CMakeLists: source properties belong to each directory that defines targets.
function(qiv_sanitize_our_sources_only)
  if(NOT QIV_SANITIZE STREQUAL "address")
    return()
  endif()
  file(GLOB juce_sources ${JUCE_MODULES_DIR}/*/*.cpp)
  set(directories ${PROJECT_SOURCE_DIR})
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending directory)
    get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${children})
    list(APPEND pending ${children})
  endwhile()
  set_property(SOURCE ${juce_sources} DIRECTORY ${directories} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all)
endfunction()
