# What every build of Quorvel shares, the host's and the cross builds' alike.

# Settings every JUCE build in this project shares, so the core library, the
# plug-in and the host-side executables agree on what the headers declare.
add_library(quorvel_juce_options INTERFACE)
target_compile_definitions(quorvel_juce_options INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_FLAC=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=0)

# Our own code: strict warnings, no warnings allowed to accumulate.
set(QUORVEL_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion -Wunused)
add_library(quorvel_warnings INTERFACE)
target_compile_options(quorvel_warnings INTERFACE ${QUORVEL_WARNING_FLAGS})

# Products and sums rounded one at a time on every processor: GCC fuses them
# on ARM unless told not to, which would move the sound away from x86's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$" AND NOT MSVC)
    add_compile_options(-ffp-contract=off)
endif()
