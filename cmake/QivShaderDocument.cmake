# Writes the built-in "shaders" document from the GLSL files of one folder, at configure time,
# so that the program carries one JSON document while the sources stay readable files.
#
#   qiv_shader_document(<output_json> <glsl_folder>)
#
# The folder holds vertex.glsl (the vertex stage of every program), fragment_common.glsl (put
# before every fragment stage) and one file per fragment stage: delta.glsl (six variants,
# DELTA_FIELD 0-5), raster.glsl (four variants, ROTATE and FLIP), nodelta.glsl, null.glsl,
# threshold.glsl, overlay.glsl and panel.glsl. The document is
#   {"shaders": {"vertexShader": "...", "deltaShaders": [...6], "rasterShaders": [...4],
#                "nodeltaShader": "...", "nullShader": "...", "thresholdShader": "...",
#                "overlayShader": "...", "panelShader": "..."}}
# Editing a GLSL file re-runs the configuration; the output is rewritten only when it changes.

function(_qiv_json_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\t" "    " text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(qiv_shader_document output folder)
  set(names vertex fragment_common delta raster nodelta null threshold overlay panel)
  set(files "")
  foreach(name IN LISTS names)
    set(path ${folder}/${name}.glsl)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "qiv_shader_document: no file ${path}")
    endif()
    file(READ ${path} source_${name})
    if(NOT source_${name} MATCHES "^[\t\n\r -~]*$")
      message(FATAL_ERROR "qiv_shader_document: ${path} holds characters other than printable ASCII")
    endif()
    list(APPEND files ${path})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})

  _qiv_json_string(vertex "${source_vertex}")

  # GLSL text is full of semicolons: the arrays are built as strings, never as CMake lists.
  set(deltas "")
  set(separator "")
  foreach(field RANGE 0 5)
    _qiv_json_string(text "#define DELTA_FIELD ${field}\n${source_fragment_common}\n${source_delta}")
    string(APPEND deltas "${separator}${text}")
    set(separator ",\n    ")
  endforeach()

  set(rasters "")
  set(separator "")
  foreach(variant RANGE 0 3)
    math(EXPR rotate "${variant} % 2")
    math(EXPR flip "${variant} / 2")
    _qiv_json_string(text "#define ROTATE ${rotate}\n#define FLIP ${flip}\n${source_fragment_common}\n${source_raster}")
    string(APPEND rasters "${separator}${text}")
    set(separator ",\n    ")
  endforeach()

  foreach(name nodelta null threshold overlay panel)
    _qiv_json_string(fragment_${name} "${source_fragment_common}\n${source_${name}}")
  endforeach()

  set(document "{\"shaders\": {\n\"vertexShader\": ${vertex},\n\"deltaShaders\": [\n    ${deltas}],\n")
  string(APPEND document "\"rasterShaders\": [\n    ${rasters}],\n")
  string(APPEND document "\"nodeltaShader\": ${fragment_nodelta},\n\"nullShader\": ${fragment_null},\n")
  string(APPEND document "\"thresholdShader\": ${fragment_threshold},\n\"overlayShader\": ${fragment_overlay},\n")
  string(APPEND document "\"panelShader\": ${fragment_panel}\n}}\n")

  set(previous "")
  if(EXISTS ${output})
    file(READ ${output} previous)
  endif()
  if(NOT previous STREQUAL document)
    file(WRITE ${output} "${document}")
  endif()
endfunction()
