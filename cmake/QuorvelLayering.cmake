# The engine, the effects and the DSP blocks see no processor header and no
# framework beyond juce_audio_basics; the parameter table and the LV2 state
# string check see no JUCE at all.
# Both are kept by compiling them through a mirror: one link per file of those
# folders, and a module folder holding only juce_core and juce_audio_basics.
# A "../processor/..." include finds nothing there, nor does any other module,
# so a stray include, direct or through another header, fails the build.
set(_layer_source ${PROJECT_SOURCE_DIR}/Source)
set(_layer_root ${CMAKE_BINARY_DIR}/layering)
file(REMOVE_RECURSE ${_layer_root}/src ${_layer_root}/plain ${_layer_root}/modules)

file(GLOB_RECURSE _layer_files CONFIGURE_DEPENDS RELATIVE ${_layer_source}
    ${_layer_source}/engine/*.h ${_layer_source}/effects/*.h ${_layer_source}/dsp/*.h)
set(_layer_headers "")
foreach(_file IN LISTS _layer_files ITEMS engine/ParameterTable.cpp)
    get_filename_component(_dir ${_layer_root}/src/${_file} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(CREATE_LINK ${_layer_source}/${_file} ${_layer_root}/src/${_file} SYMBOLIC)
    if(_file MATCHES "\\.h$")
        string(MAKE_C_IDENTIFIER ${_file} _name)
        file(CONFIGURE OUTPUT ${_layer_root}/tu/${_name}.cpp CONTENT "#include \"${_layer_root}/src/${_file}\"\n")
        list(APPEND _layer_headers ${_layer_root}/tu/${_name}.cpp)
    endif()
endforeach()

file(MAKE_DIRECTORY ${_layer_root}/modules)
foreach(_module juce_core juce_audio_basics)
    file(CREATE_LINK ${JUCE_MODULES_DIR}/${_module} ${_layer_root}/modules/${_module} SYMBOLIC)
endforeach()

# Every header on its own, with the two modules the engine may use.
add_library(quorvel_layering_headers OBJECT ${_layer_headers})
target_include_directories(quorvel_layering_headers SYSTEM PRIVATE ${_layer_root}/modules)
target_compile_definitions(quorvel_layering_headers PRIVATE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    $<TARGET_PROPERTY:quorvel_juce_options,INTERFACE_COMPILE_DEFINITIONS>)
target_compile_features(quorvel_layering_headers PRIVATE cxx_std_17)
target_link_libraries(quorvel_layering_headers PRIVATE quorvel_warnings)

# The state string check has a mirror of its own, so the engine's still finds
# no processor header.
foreach(_file processor/Lv2StateString.cpp processor/Lv2StateString.h processor/StateLimits.h)
    file(MAKE_DIRECTORY ${_layer_root}/plain/processor)
    file(CREATE_LINK ${_layer_source}/${_file} ${_layer_root}/plain/${_file} SYMBOLIC)
endforeach()

# The table and the state string check with nothing but the standard library.
add_library(quorvel_layering_table OBJECT ${_layer_root}/src/engine/ParameterTable.cpp
    ${_layer_root}/plain/processor/Lv2StateString.cpp)
target_compile_features(quorvel_layering_table PRIVATE cxx_std_17)
target_link_libraries(quorvel_layering_table PRIVATE quorvel_warnings)

# Checked whenever the core library is built.
add_dependencies(quorvel_core quorvel_layering_headers quorvel_layering_table)

# The rooms above the engine, each through a mirror of its own: links to the
# files of the folders it may see and a module folder with only the modules it
# may use. Every header of the room is compiled on its own, then its sources.
#   dsp      nothing but the standard library
#   effects  dsp; no framework at all: the engine hands them a view of their own
#   io       juce_core; no other Quorvel folder
#   melody   engine, dsp, io; juce_core, juce_audio_basics, juce_data_structures
#   library  engine, dsp; juce_core
# The engine brings its effects and dsp with it. juce_data_structures cannot be
# compiled without juce_events, its own dependency, so that comes along.
function(quorvel_layer_room room)
    cmake_parse_arguments(PARSE_ARGV 1 _room "" "" "SEES;MODULES")
    set(_root ${_layer_root}/${room})
    file(REMOVE_RECURSE ${_root}/src ${_root}/modules)
    set(_folders ${room} ${_room_SEES})
    list(TRANSFORM _folders APPEND "/*.h" OUTPUT_VARIABLE _header_globs)
    list(TRANSFORM _folders APPEND "/*.cpp" OUTPUT_VARIABLE _source_globs)
    list(TRANSFORM _header_globs PREPEND ${_layer_source}/)
    list(TRANSFORM _source_globs PREPEND ${_layer_source}/)
    file(GLOB _files CONFIGURE_DEPENDS RELATIVE ${_layer_source} ${_header_globs} ${_source_globs})
    set(_units "")
    foreach(_file IN LISTS _files)
        get_filename_component(_dir ${_root}/src/${_file} DIRECTORY)
        file(MAKE_DIRECTORY ${_dir})
        file(CREATE_LINK ${_layer_source}/${_file} ${_root}/src/${_file} SYMBOLIC)
        if(NOT _file MATCHES "^${room}/")
            continue()
        endif()
        if(_file MATCHES "\\.h$")
            string(MAKE_C_IDENTIFIER ${_file} _name)
            file(CONFIGURE OUTPUT ${_root}/tu/${_name}.cpp CONTENT "#include \"${_root}/src/${_file}\"\n")
            list(APPEND _units ${_root}/tu/${_name}.cpp)
        else()
            list(APPEND _units ${_root}/src/${_file})
        endif()
    endforeach()

    file(MAKE_DIRECTORY ${_root}/modules)
    set(_available "")
    foreach(_module IN LISTS _room_MODULES)
        file(CREATE_LINK ${JUCE_MODULES_DIR}/${_module} ${_root}/modules/${_module} SYMBOLIC)
        list(APPEND _available JUCE_MODULE_AVAILABLE_${_module}=1)
    endforeach()

    add_library(quorvel_layering_${room} OBJECT ${_units})
    target_include_directories(quorvel_layering_${room} SYSTEM PRIVATE ${_root}/modules)
    target_compile_definitions(quorvel_layering_${room} PRIVATE
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        ${_available}
        $<TARGET_PROPERTY:quorvel_juce_options,INTERFACE_COMPILE_DEFINITIONS>)
    target_compile_features(quorvel_layering_${room} PRIVATE cxx_std_17)
    target_link_libraries(quorvel_layering_${room} PRIVATE quorvel_warnings)
    add_dependencies(quorvel_core quorvel_layering_${room})
endfunction()

quorvel_layer_room(dsp)
quorvel_layer_room(effects SEES dsp)
quorvel_layer_room(io MODULES juce_core)
quorvel_layer_room(melody SEES engine effects dsp io
    MODULES juce_core juce_audio_basics juce_events juce_data_structures)
quorvel_layer_room(library SEES engine effects dsp MODULES juce_core)
