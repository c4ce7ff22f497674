include(${CMAKE_CURRENT_LIST_DIR}/QuorvelCommon.cmake)

# JUCE compiled once for everything that is not the plug-in itself: the
# renderer, the tests and the benchmarks. The plug-in gets its own copy,
# because some module code depends on the plug-in's own macros.
add_library(quorvel_juce STATIC)
target_link_libraries(quorvel_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_gui_extra
    PUBLIC
        quorvel_juce_options
        juce::juce_recommended_config_flags)
# Debian's JUCE decodes images with the system libpng and libjpeg.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(quorvel_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
target_compile_definitions(quorvel_juce
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_STANDALONE_APPLICATION=1
    INTERFACE
        $<TARGET_PROPERTY:quorvel_juce,COMPILE_DEFINITIONS>)
target_include_directories(quorvel_juce
    INTERFACE
        $<TARGET_PROPERTY:quorvel_juce,INCLUDE_DIRECTORIES>)
set_target_properties(quorvel_juce PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
# JUCE's own sources are not held to our warning level.
target_compile_options(quorvel_juce PRIVATE -w)
