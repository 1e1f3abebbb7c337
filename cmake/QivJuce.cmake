# JUCE's modules are INTERFACE libraries whose sources compile into every target that
# links them. The headless modules are compiled once here into qiv_juce_headless; the
# project's libraries see only their headers and settings through qiv_juce_settings,
# so the plug-in targets can compile their own copy with the plug-in client's settings.

pkg_check_modules(QIV_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib)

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

set(QIV_JUCE_HEADLESS_MODULES
  juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats)

add_library(qiv_juce_headless STATIC)
foreach(module IN LISTS QIV_JUCE_HEADLESS_MODULES)
  target_link_libraries(qiv_juce_headless PRIVATE juce::${module})
endforeach()
target_link_libraries(qiv_juce_headless
  PUBLIC qiv_juce_settings PkgConfig::QIV_CODECS Threads::Threads ${CMAKE_DL_LIBS}
  PRIVATE juce::juce_recommended_config_flags)
target_compile_options(qiv_juce_headless PRIVATE -w)

# The processor-level modules (juce_audio_processors pulls in the GUI modules) and OpenGL,
# compiled once for the processor and GUI tests and tools. Never link it together with
# qiv_juce_headless: it contains the headless modules too.
pkg_check_modules(QIV_GUI_DEPS REQUIRED IMPORTED_TARGET freetype2 fontconfig libpng libjpeg)

add_library(qiv_juce_processor_settings INTERFACE)
target_link_libraries(qiv_juce_processor_settings INTERFACE qiv_juce_settings)
target_compile_definitions(qiv_juce_processor_settings INTERFACE
  JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LADSPA=0 JUCE_PLUGINHOST_LV2=0
  JUCE_USE_XRANDR=1 JUCE_USE_XINERAMA=1 JUCE_USE_XCURSOR=1 JUCE_USE_XSHM=1)
target_include_directories(qiv_juce_processor_settings SYSTEM INTERFACE
  $<TARGET_PROPERTY:PkgConfig::QIV_GUI_DEPS,INTERFACE_INCLUDE_DIRECTORIES>)

add_library(qiv_juce_processors STATIC)
foreach(module IN LISTS QIV_JUCE_HEADLESS_MODULES ITEMS juce_graphics juce_gui_basics juce_gui_extra juce_opengl juce_audio_processors)
  target_link_libraries(qiv_juce_processors PRIVATE juce::${module})
endforeach()
target_link_libraries(qiv_juce_processors
  PUBLIC qiv_juce_processor_settings PkgConfig::QIV_CODECS PkgConfig::QIV_GUI_DEPS Threads::Threads ${CMAKE_DL_LIBS}
  PRIVATE juce::juce_recommended_config_flags)
target_compile_options(qiv_juce_processors PRIVATE -w)
