# The plug-in is built from patched copies of two of JUCE's format wrappers and
# of the message thread both include. cmake/patches/README.md says what each
# patch changes and when it can go.
# A patch that no longer applies stops the configure: the unpatched wrappers
# are built only when QUORVEL_UNPATCHED_JUCE asks for it.

get_target_property(_quorvel_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(QUORVEL_JUCE_CLIENT_DIR "${_quorvel_modules}/juce_audio_plugin_client")

find_program(QUORVEL_PATCH_PROGRAM patch)

# Reads SOURCE (relative to juce_audio_plugin_client), applies PATCH to it and
# leaves the result in OUT. LABEL names the file in messages and WITHOUT says
# what goes wrong while it is unpatched.
function(quorvel_apply_juce_patch label source patch without out)
    set(fix "Configure with -DQUORVEL_UNPATCHED_JUCE=ON to build JUCE's wrappers unpatched on purpose")
    if(NOT QUORVEL_PATCH_PROGRAM)
        message(FATAL_ERROR "${label}: the 'patch' program is needed to apply ${patch} "
            "(tools/install-deps.sh installs it). ${fix}.")
    endif()
    set(file "${QUORVEL_JUCE_CLIENT_DIR}/${source}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}" "${patch}")

    # The patches are written with LF line endings; Debian ships the wrappers with CRLF.
    string(MAKE_C_IDENTIFIER "${source}" name)
    set(work "${CMAKE_BINARY_DIR}/juce-patching/${name}")
    file(REMOVE_RECURSE "${work}")
    file(READ "${file}" original)
    string(REPLACE "\r\n" "\n" original "${original}")
    file(WRITE "${work}/original.cpp" "${original}")

    # No fuzz: a hunk whose context moved is refused rather than placed by guess.
    execute_process(
        COMMAND "${QUORVEL_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=-
            --output=patched.cpp original.cpp "${patch}"
        WORKING_DIRECTORY "${work}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${label}: ${patch} does not apply to ${file} "
            "of the JUCE found (version ${JUCE_VERSION}, the patch is for 7.0.5):\n${output}\n"
            "Without it ${without}; see cmake/patches/README.md. ${fix}.")
    endif()
    file(READ "${work}/patched.cpp" patched)
    file(REMOVE_RECURSE "${work}")
    set(${out} "${patched}" PARENT_SCOPE)
endfunction()

# Writes TEXT to FILE only when it differs, so a reconfigure does not rebuild the plug-in.
function(quorvel_write_if_different file text)
    file(WRITE "${file}.new" "${text}")
    file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
    file(REMOVE "${file}.new")
endfunction()

# Both wrappers include the plug-in message thread of juce_LinuxMessageThread.h;
# its patched copy goes where they can include it.
set(QUORVEL_LINUX_MESSAGE_THREAD "")
if(NOT QUORVEL_UNPATCHED_JUCE)
    quorvel_apply_juce_patch("Linux plug-in message thread" utility/juce_LinuxMessageThread.h
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-linux-message-thread.patch"
        "a plug-in's message thread wakes its host about 1000 times a second with nothing to do"
        patched_message_thread)
    set(QUORVEL_LINUX_MESSAGE_THREAD "${CMAKE_BINARY_DIR}/linux-message-thread/juce_LinuxMessageThread.h")
    quorvel_write_if_different("${QUORVEL_LINUX_MESSAGE_THREAD}" "${patched_message_thread}")
endif()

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
    quorvel_apply_juce_patch("${arg_LABEL}" "${arg_SOURCE}" "${arg_PATCH}" "${arg_WITHOUT}" patched)
    set(dir "${CMAKE_BINARY_DIR}/${arg_DIR}")

    # The patched message thread first, then the copy's other relative includes
    # made absolute: it lives outside the module.
    set(include "#include \"${QUORVEL_LINUX_MESSAGE_THREAD}\"")
    string(REPLACE "#include \"../utility/juce_LinuxMessageThread.h\"" "${include}" patched "${patched}")
    string(REPLACE "#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>" "${include}"
        patched "${patched}")
    string(REPLACE "#include \"../utility/" "#include \"${client}/utility/" patched "${patched}")
    get_filename_component(name "${arg_SOURCE}" NAME)
    set(copy "${dir}/${name}")
    quorvel_write_if_different("${copy}" "${patched}")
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
