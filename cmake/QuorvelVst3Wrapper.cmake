# The plug-in is built from a patched copy of JUCE's VST3 wrapper; without the
# patch a host that reopens a session loses the edits made on top of a program.
# cmake/patches/README.md says what the patch changes and when it can go.
# A patch that no longer applies stops the configure: the unpatched wrapper is
# built only when QUORVEL_UNPATCHED_JUCE asks for it.

get_target_property(_quorvel_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(_quorvel_client "${_quorvel_modules}/juce_audio_plugin_client")
set(_quorvel_wrapper "${_quorvel_client}/VST3/juce_VST3_Wrapper.cpp")
set(_quorvel_patch "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-wrapper.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_quorvel_wrapper}" "${_quorvel_patch}")

if(QUORVEL_UNPATCHED_JUCE)
    message(WARNING "VST3 wrapper: QUORVEL_UNPATCHED_JUCE is ON, so JUCE ${JUCE_VERSION}'s wrapper is built "
        "as it is; hosts that reopen a session can lose parameter edits made on top of a program")
    return()
endif()

set(_quorvel_fix "Configure with -DQUORVEL_UNPATCHED_JUCE=ON to build JUCE's wrapper unpatched on purpose")

find_program(QUORVEL_PATCH_PROGRAM patch)
if(NOT QUORVEL_PATCH_PROGRAM)
    message(FATAL_ERROR "VST3 wrapper: the 'patch' program is needed to apply ${_quorvel_patch} "
        "(tools/install-deps.sh installs it). ${_quorvel_fix}.")
endif()

# The patch is written against the wrapper with LF line endings; Debian ships it with CRLF.
set(_quorvel_dir "${CMAKE_BINARY_DIR}/vst3-wrapper")
set(_quorvel_work "${_quorvel_dir}/patching")
file(REMOVE_RECURSE "${_quorvel_work}")
file(READ "${_quorvel_wrapper}" _quorvel_original)
string(REPLACE "\r\n" "\n" _quorvel_original "${_quorvel_original}")
file(WRITE "${_quorvel_work}/original.cpp" "${_quorvel_original}")

# No fuzz: a hunk whose context moved is refused rather than placed by guess.
execute_process(
    COMMAND "${QUORVEL_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=-
        --output=patched.cpp original.cpp "${_quorvel_patch}"
    WORKING_DIRECTORY "${_quorvel_work}"
    RESULT_VARIABLE _quorvel_result
    OUTPUT_VARIABLE _quorvel_output
    ERROR_VARIABLE _quorvel_output)
if(NOT _quorvel_result EQUAL 0)
    message(FATAL_ERROR "VST3 wrapper: ${_quorvel_patch} does not apply to ${_quorvel_wrapper} "
        "of the JUCE found (version ${JUCE_VERSION}, the patch is for 7.0.5):\n${_quorvel_output}\n"
        "Without it a host that reopens a session can lose parameter edits made on top of a program; "
        "see cmake/patches/README.md. ${_quorvel_fix}.")
endif()

# The copy lives outside the module, so its relative includes are made absolute.
file(READ "${_quorvel_work}/patched.cpp" _quorvel_patched)
file(REMOVE_RECURSE "${_quorvel_work}")
string(REPLACE "#include \"../utility/" "#include \"${_quorvel_client}/utility/"
    _quorvel_patched "${_quorvel_patched}")
set(_quorvel_copy "${_quorvel_dir}/juce_VST3_Wrapper.cpp")
# Written only when it differs, so a reconfigure does not rebuild the plug-in.
file(WRITE "${_quorvel_copy}.new" "${_quorvel_patched}")
file(COPY_FILE "${_quorvel_copy}.new" "${_quorvel_copy}" ONLY_IF_DIFFERENT)
file(REMOVE "${_quorvel_copy}.new")
get_target_property(_quorvel_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _quorvel_sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$" "${_quorvel_copy}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_quorvel_sources}")
# The patched wrapper reads a host's state through Source/processor/Vst3StateTrailer.h.
target_include_directories(juce_audio_plugin_client_VST3 INTERFACE "${PROJECT_SOURCE_DIR}/Source")
message(STATUS "VST3 wrapper: built from JUCE ${JUCE_VERSION}'s with ${_quorvel_patch} applied")
