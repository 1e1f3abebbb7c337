# JUCE's modules are INTERFACE libraries whose sources compile into every target that links
# them. Here each module is compiled once per build into a static library, and the modules'
# INTERFACE_SOURCES are then cleared: targets that link a module (the plug-in's shared code
# made by juce_add_plugin, tests, tools) get its headers and settings only and link these
# libraries for the code. The layers:
#
#   qiv_juce_headless    core, events, data_structures, audio_basics, audio_formats
#   qiv_juce_gui         graphics, gui_basics, gui_extra, opengl            (+ headless)
#   qiv_juce_processors  audio_processors without plug-in hosting           (+ gui)
#   qiv_juce_devices     audio_devices, audio_utils: the standalone program (+ processors)
#   qiv_juce_vst3_hosting audio_processors with VST3 hosting, instead of qiv_juce_processors,
#                        for the programs that load the built plug-in
#
# The module options are set once, in qiv_juce_settings and qiv_juce_processor_settings; every
# target that includes JUCE headers gets them through the project's libraries. The plug-in
# client's own sources (the VST3 and standalone wrappers) still compile with the plug-in's
# settings: none of the modules compiled here reads them on Linux.

pkg_check_modules(QIV_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib)
pkg_check_modules(QIV_GUI_DEPS REQUIRED IMPORTED_TARGET freetype2 fontconfig libpng libjpeg)

add_library(qiv_juce_settings INTERFACE)
target_compile_definitions(qiv_juce_settings INTERFACE
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
  $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1 _NDEBUG=1>)
target_include_directories(qiv_juce_settings SYSTEM INTERFACE ${JUCE_MODULES_DIR})

add_library(qiv_juce_processor_settings INTERFACE)
target_link_libraries(qiv_juce_processor_settings INTERFACE qiv_juce_settings)
target_compile_definitions(qiv_juce_processor_settings INTERFACE
  JUCE_PLUGINHOST_LADSPA=0 JUCE_PLUGINHOST_LV2=0
  JUCE_USE_XRANDR=1 JUCE_USE_XINERAMA=1 JUCE_USE_XCURSOR=1 JUCE_USE_XSHM=1)
target_include_directories(qiv_juce_processor_settings SYSTEM INTERFACE
  $<TARGET_PROPERTY:PkgConfig::QIV_GUI_DEPS,INTERFACE_INCLUDE_DIRECTORIES>)

# QIV_JUCE_PREBUILT names a build folder of this project whose JUCE libraries this build links
# instead of compiling its own. The sanitizer build uses the release build's: JUCE's code is not
# instrumented there anyway, and the libraries are built with the same module settings.
set(QIV_JUCE_PREBUILT "" CACHE PATH "Build folder whose JUCE libraries to link instead of compiling them")

# qiv_juce_module_library(<name> MODULES <module>... LINK <library>... [DEFINITIONS <definition>...])
# compiles the modules' sources into <name>, which links <library>... and defines <definition>...
# for itself and its users.
function(qiv_juce_module_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "MODULES;LINK;DEFINITIONS")
  if(QIV_JUCE_PREBUILT)
    set(library ${QIV_JUCE_PREBUILT}/${CMAKE_STATIC_LIBRARY_PREFIX}${name}${CMAKE_STATIC_LIBRARY_SUFFIX})
    if(NOT EXISTS ${library})
      message(FATAL_ERROR "QIV_JUCE_PREBUILT: ${library} not found: build ${QIV_JUCE_PREBUILT} first")
    endif()
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${library})
    foreach(module IN LISTS arg_MODULES)
      target_link_libraries(${name} INTERFACE $<LINK_ONLY:juce::${module}>)
    endforeach()
    target_link_libraries(${name} INTERFACE ${arg_LINK})
    target_compile_definitions(${name} INTERFACE ${arg_DEFINITIONS})
    return()
  endif()
  add_library(${name} STATIC)
  foreach(module IN LISTS arg_MODULES)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    get_target_property(recorded ${module} QIV_JUCE_SOURCES)
    if(recorded)
      set(sources ${recorded})
    endif()
    target_sources(${name} PRIVATE ${sources})
    target_link_libraries(${name} PRIVATE juce::${module})
  endforeach()
  target_link_libraries(${name} PUBLIC ${arg_LINK} PRIVATE juce::juce_recommended_config_flags)
  target_compile_definitions(${name} PUBLIC ${arg_DEFINITIONS})
  target_compile_options(${name} PRIVATE -w)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
endfunction()

qiv_juce_module_library(qiv_juce_headless
  MODULES juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
  LINK qiv_juce_settings PkgConfig::QIV_CODECS Threads::Threads ${CMAKE_DL_LIBS})
qiv_juce_module_library(qiv_juce_gui
  MODULES juce_graphics juce_gui_basics juce_gui_extra juce_opengl
  LINK qiv_juce_headless qiv_juce_processor_settings PkgConfig::QIV_GUI_DEPS)
qiv_juce_module_library(qiv_juce_processors
  MODULES juce_audio_processors
  LINK qiv_juce_gui
  DEFINITIONS JUCE_PLUGINHOST_VST3=0)
if(QIV_BUILD_PLUGINS)
  qiv_juce_module_library(qiv_juce_devices
    MODULES juce_audio_devices juce_audio_utils
    LINK qiv_juce_processors)
  qiv_juce_module_library(qiv_juce_vst3_hosting
    MODULES juce_audio_processors
    LINK qiv_juce_gui
    DEFINITIONS JUCE_PLUGINHOST_VST3=1)
endif()

# From here on, linking a module brings its headers and settings, not its sources. The list is
# kept on the module (QIV_JUCE_SOURCES) for libraries defined later.
foreach(module juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
               juce_graphics juce_gui_basics juce_gui_extra juce_opengl juce_audio_processors
               juce_audio_devices juce_audio_utils)
  get_target_property(sources ${module} INTERFACE_SOURCES)
  set_target_properties(${module} PROPERTIES QIV_JUCE_SOURCES "${sources}" INTERFACE_SOURCES "")
endforeach()
