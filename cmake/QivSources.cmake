# Source lists are written out by hand. So that a new file or folder cannot go unbuilt
# unnoticed, the configuration fails when a C++ source below `folder` is in none of the TARGETS
# and not in the ALSO list (sources that other targets compile).
#
#   qiv_check_sources_built(<folder> TARGETS <target>... [ALSO <source>...])
function(qiv_check_sources_built folder)
  cmake_parse_arguments(arg "" "" "TARGETS;ALSO" ${ARGN})
  set(built ${arg_ALSO})
  foreach(target IN LISTS arg_TARGETS)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      list(APPEND built ${path})
    endforeach()
  endforeach()

  file(GLOB_RECURSE present CONFIGURE_DEPENDS ${folder}/*.cpp)
  set(missing "")
  foreach(source IN LISTS present)
    if(NOT source IN_LIST built)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      string(APPEND missing "\n  ${relative}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "Sources that no target builds; add them to a source list:${missing}")
  endif()
endfunction()
