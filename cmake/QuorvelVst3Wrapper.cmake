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
# A program the host selects through the wrapper's "Program" parameter sets
# every parameter from inside the host's call to the controller. Unless that
# call comes on the plug-in's own message thread (on Linux only once an editor
# is open) the values reach the host only as processor output in a later block,
# which JUCE's host, and so pluginval, never shows: its automation lanes and
# generic view keep the old values and it sends them again later, over the
# program. In the copy the controller reads the values back and asks the host
# to fetch them at the host's next call on its own thread (asked from inside
# the program change, Ardour deadlocks; asked from a thread of the plug-in's,
# JUCE's host can run the request after it has deleted the plug-in). Only the
# controller applies a program, so one the host hands to the processor alone
# goes back out as output, which hosts pass on to the controller.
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

set(_quorvel_program_old [=[
    void setAudioProcessor (JuceAudioProcessor* audioProc)
    {
]=])
set(_quorvel_program_new [=[
    // Called off the plug-in's own message thread (on Linux until an editor
    // opens), a program's values reach the host only as processor output in a
    // later block, which JUCE's host never shows. So they are read back here,
    // and the host is asked to fetch them in its next call on this thread: it
    // hands that output back through this function, and saves through getState.
    // Asked from inside this call, Ardour deadlocks on a lock of its own.
    tresult PLUGIN_API setParamNormalized (Vst::ParamID tag, Vst::ParamValue value) override
    {
        auto* pluginInstance = getPluginInstance();
        const auto isProgram = pluginInstance != nullptr && tag == audioProcessor->getProgramParamID();
        const auto programBefore = isProgram ? pluginInstance->getCurrentProgram() : 0;
        const auto result = EditController::setParamNormalized (tag, value);

        if (! isProgram)
        {
            reportProgramValues();
        }
        else if (pluginInstance->getCurrentProgram() != programBefore)
        {
            for (auto vstParamId : audioProcessor->getParamIDs())
                if (vstParamId != tag)
                    EditController::setParamNormalized (vstParamId, audioProcessor->getParamForVSTParamID (vstParamId)->getValue());

            programValuesUnreported = true;
        }

        return result;
    }

    tresult PLUGIN_API getState (IBStream* state) override
    {
        reportProgramValues();
        return EditController::getState (state);
    }

    void reportProgramValues()
    {
        if (std::exchange (programValuesUnreported, false))
            restartComponentOnMessageThread (Vst::kParamValuesChanged);
    }

    bool programValuesUnreported = false;

    void setAudioProcessor (JuceAudioProcessor* audioProc)
    {
]=])
set(_quorvel_forward_old [=[
                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                        setValueAndNotifyIfChanged (*param, (float) change->value);
]=])
set(_quorvel_forward_new [=[
                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                        setValueAndNotifyIfChanged (*param, (float) change->value);

                    // Only the controller applies a program: one handed to the processor
                    // alone goes back out, and the host passes it on to the controller.
                    if (vstParamID == comPluginInstance->getProgramParamID() && comPluginInstance->getProgramParameter() != nullptr)
                        comPluginInstance->setParameterValue (comPluginInstance->findCacheIndexForParamID (vstParamID),
                                                              (float) change->value);
]=])

set(_quorvel_patched "${_quorvel_original}")
set(_quorvel_applied TRUE)
set(_quorvel_missing "")
foreach(_part cache changed program forward)
    string(FIND "${_quorvel_patched}" "${_quorvel_${_part}_old}" _at)
    if(_at EQUAL -1)
        set(_quorvel_applied FALSE)
        list(APPEND _quorvel_missing ${_part})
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
    message(STATUS "VST3 wrapper: built with refreshed pending parameter values and host program changes reported")
else()
    list(JOIN _quorvel_missing ", " _quorvel_missing)
    message(STATUS "VST3 wrapper: code to patch not found (${_quorvel_missing}) in this JUCE, wrapper used as it is")
endif()
