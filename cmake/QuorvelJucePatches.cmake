# The plug-in is built from patched copies of two of JUCE's format wrappers.
# cmake/patches/README.md says what each patch changes and when it can go.
# A patch that no longer applies stops the configure: the unpatched wrappers
# are built only when QUORVEL_UNPATCHED_JUCE asks for it.

get_target_property(_quorvel_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(QUORVEL_JUCE_CLIENT_DIR "${_quorvel_modules}/juce_audio_plugin_client")

find_program(QUORVEL_PATCH_PROGRAM patch)

# Copies SOURCE (relative to juce_audio_plugin_client) into <build>/DIR, applies
# PATCH and points the wrapper's TARGET at the copy in place of its UNIT, the
# module file that includes SOURCE. LABEL names the wrapper in messages and
# WITHOUT says what goes wrong while it is unpatched.
function(quorvel_patch_juce_wrapper)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "LABEL;SOURCE;UNIT;TARGET;PATCH;DIR;WITHOUT" "")
    set(client "${QUORVEL_JUCE_CLIENT_DIR}")
    set(wrapper "${client}/${arg_SOURCE}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wrapper}" "${arg_PATCH}")

    if(QUORVEL_UNPATCHED_JUCE)
        message(WARNING "${arg_LABEL}: QUORVEL_UNPATCHED_JUCE is ON, so JUCE ${JUCE_VERSION}'s is built as it is; "
            "${arg_WITHOUT}")
        return()
    endif()

    set(fix "Configure with -DQUORVEL_UNPATCHED_JUCE=ON to build JUCE's wrappers unpatched on purpose")
    if(NOT QUORVEL_PATCH_PROGRAM)
        message(FATAL_ERROR "${arg_LABEL}: the 'patch' program is needed to apply ${arg_PATCH} "
            "(tools/install-deps.sh installs it). ${fix}.")
    endif()

    # The patches are written with LF line endings; Debian ships the wrappers with CRLF.
    set(dir "${CMAKE_BINARY_DIR}/${arg_DIR}")
    set(work "${dir}/patching")
    file(REMOVE_RECURSE "${work}")
    file(READ "${wrapper}" original)
    string(REPLACE "\r\n" "\n" original "${original}")
    file(WRITE "${work}/original.cpp" "${original}")

    # No fuzz: a hunk whose context moved is refused rather than placed by guess.
    execute_process(
        COMMAND "${QUORVEL_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=-
            --output=patched.cpp original.cpp "${arg_PATCH}"
        WORKING_DIRECTORY "${work}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${arg_LABEL}: ${arg_PATCH} does not apply to ${wrapper} "
            "of the JUCE found (version ${JUCE_VERSION}, the patch is for 7.0.5):\n${output}\n"
            "Without it ${arg_WITHOUT}; see cmake/patches/README.md. ${fix}.")
    endif()

    # The copy lives outside the module, so its relative includes are made absolute.
    file(READ "${work}/patched.cpp" patched)
    file(REMOVE_RECURSE "${work}")
    string(REPLACE "#include \"../utility/" "#include \"${client}/utility/" patched "${patched}")
    get_filename_component(name "${arg_SOURCE}" NAME)
    set(copy "${dir}/${name}")
    # Written only when it differs, so a reconfigure does not rebuild the plug-in.
    file(WRITE "${copy}.new" "${patched}")
    file(COPY_FILE "${copy}.new" "${copy}" ONLY_IF_DIFFERENT)
    file(REMOVE "${copy}.new")
    get_target_property(sources ${arg_TARGET} INTERFACE_SOURCES)
    string(REPLACE "." "\\." unit_pattern "${arg_UNIT}")
    list(TRANSFORM sources REPLACE ".*/${unit_pattern}$" "${copy}" OUTPUT_VARIABLE replaced)
    if(replaced STREQUAL sources)
        message(FATAL_ERROR "${arg_LABEL}: ${arg_TARGET} does not compile ${arg_UNIT}, so the patched copy "
            "would not be used. ${fix}.")
    endif()
    set_target_properties(${arg_TARGET} PROPERTIES INTERFACE_SOURCES "${replaced}")
    # The patched wrappers hand a host's bytes to readers of ours in Source/processor.
    target_include_directories(${arg_TARGET} INTERFACE "${PROJECT_SOURCE_DIR}/Source")
    message(STATUS "${arg_LABEL}: built from JUCE ${JUCE_VERSION}'s with ${arg_PATCH} applied")
endfunction()

quorvel_patch_juce_wrapper(
    LABEL "VST3 wrapper"
    SOURCE VST3/juce_VST3_Wrapper.cpp
    UNIT juce_audio_plugin_client_VST3.cpp
    TARGET juce_audio_plugin_client_VST3
    PATCH "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-wrapper.patch"
    DIR vst3-wrapper
    WITHOUT "hosts that reopen a session can lose parameter edits made on top of a program")

quorvel_patch_juce_wrapper(
    LABEL "LV2 client"
    SOURCE LV2/juce_LV2_Client.cpp
    UNIT juce_audio_plugin_client_LV2.cpp
    TARGET juce_audio_plugin_client_LV2
    PATCH "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-lv2-client.patch"
    DIR lv2-client
    WITHOUT "a host's state string can make the plug-in allocate gigabytes or abort the host, and NaN "
        "automation reaches the parameters")
