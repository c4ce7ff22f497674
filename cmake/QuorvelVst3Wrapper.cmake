# JUCE 7.0.5's VST3 wrapper keeps a parameter change made off its message
# thread and hands it to the host at the next process call, with the value the
# parameter had when it changed. If the value changes again before that call
# without passing through the same cache (a state load, a host edit, an edit on
# the message thread), the host is still told the older value and applies it:
# a host that selects the remembered program and then loads the saved state,
# as Ardour does when it reopens a session, loses every edit made on top of
# the program. The plug-in is therefore built from a copy of the wrapper in
# which every change refreshes the value such a pending entry carries.
#
# The copy is made at configure time from the JUCE in use. If the code it
# patches is not found (another JUCE version), the wrapper is used unchanged.

get_target_property(_quorvel_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(_quorvel_client "${_quorvel_modules}/juce_audio_plugin_client")
set(_quorvel_wrapper "${_quorvel_client}/VST3/juce_VST3_Wrapper.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_quorvel_wrapper}")
file(READ "${_quorvel_wrapper}" _quorvel_original)
string(REPLACE "\r\n" "\n" _quorvel_original "${_quorvel_original}")

set(_quorvel_cache_old [=[
    void setParameterValue (Steinberg::int32 paramIndex, float value)
    {
        cachedParamValues.set (paramIndex, value);
    }
]=])
set(_quorvel_cache_new [=[
    void setParameterValue (Steinberg::int32 paramIndex, float value)
    {
        cachedParamValues.set (paramIndex, value);
    }

    // Keeps a change that is still waiting for the host from carrying an older value.
    void refreshPendingParameterValue (Steinberg::int32 paramIndex, float value)
    {
        if (isPositiveAndBelow (paramIndex, (Steinberg::int32) cachedParamValues.size()))
            cachedParamValues.setWithoutNotifying (paramIndex, value);
    }
]=])
set(_quorvel_changed_old [=[
    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)
    {
        if (inParameterChangedCallback || inSetState)
            return;
]=])
set(_quorvel_changed_new [=[
    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)
    {
        audioProcessor->refreshPendingParameterValue (parameterIndex, (float) newValue);

        if (inParameterChangedCallback || inSetState)
            return;
]=])

set(_quorvel_patched "${_quorvel_original}")
set(_quorvel_applied TRUE)
foreach(_part cache changed)
    string(FIND "${_quorvel_patched}" "${_quorvel_${_part}_old}" _at)
    if(_at EQUAL -1)
        set(_quorvel_applied FALSE)
    else()
        string(REPLACE "${_quorvel_${_part}_old}" "${_quorvel_${_part}_new}" _quorvel_patched "${_quorvel_patched}")
    endif()
endforeach()

if(_quorvel_applied)
    # The copy lives outside the module, so its relative includes are made absolute.
    string(REPLACE "#include \"../utility/" "#include \"${_quorvel_client}/utility/"
        _quorvel_patched "${_quorvel_patched}")
    set(_quorvel_copy "${CMAKE_BINARY_DIR}/vst3-wrapper/juce_VST3_Wrapper.cpp")
    # Written only when it differs, so a reconfigure does not rebuild the plug-in.
    file(WRITE "${_quorvel_copy}.new" "${_quorvel_patched}")
    file(COPY_FILE "${_quorvel_copy}.new" "${_quorvel_copy}" ONLY_IF_DIFFERENT)
    file(REMOVE "${_quorvel_copy}.new")
    get_target_property(_quorvel_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM _quorvel_sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$" "${_quorvel_copy}")
    set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_quorvel_sources}")
    message(STATUS "VST3 wrapper: built with refreshed pending parameter values")
else()
    message(STATUS "VST3 wrapper: pending-value fix does not apply to this JUCE, wrapper used as it is")
endif()
