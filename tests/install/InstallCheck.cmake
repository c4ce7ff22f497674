# Runs cmake --install of BUILD_DIR with HOME and the prefix inside SCRATCH,
# twice (a reinstall over an older one must work too), and checks the result.
cmake_minimum_required(VERSION 3.22)

foreach(v BUILD_DIR SCRATCH VST3_BUNDLE LV2_BUNDLE)
    if(NOT ${v})
        message(FATAL_ERROR "${v} not given")
    endif()
endforeach()

set(home "${SCRATCH}/home")
set(prefix "${SCRATCH}/prefix")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${home}")

function(install_once)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR HOME=${home}
                ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cmake --install failed (${status}):\n${out}\n${err}")
    endif()
endfunction()

install_once()
# Left over from an older version: a reinstall must not keep it in the bundle.
file(WRITE "${home}/.vst3/Quorvel.vst3/Contents/stale.txt" "old")
install_once()

# Each bundle where it belongs, file for file as built.
get_filename_component(vst3_name "${VST3_BUNDLE}" NAME)
get_filename_component(lv2_name "${LV2_BUNDLE}" NAME)
foreach(pair "${VST3_BUNDLE}|${home}/.vst3/${vst3_name}" "${LV2_BUNDLE}|${home}/.lv2/${lv2_name}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 built)
    list(GET pair 1 installed)
    if(NOT IS_DIRECTORY "${installed}")
        message(FATAL_ERROR "missing bundle ${installed}")
    endif()
    file(GLOB_RECURSE built_files RELATIVE "${built}" "${built}/*")
    file(GLOB_RECURSE installed_files RELATIVE "${installed}" "${installed}/*")
    list(SORT built_files)
    list(SORT installed_files)
    if(NOT built_files OR NOT built_files STREQUAL installed_files)
        message(FATAL_ERROR "${installed} holds [${installed_files}], the build [${built_files}]")
    endif()
    foreach(f IN LISTS built_files)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${built}/${f}" "${installed}/${f}"
                        RESULT_VARIABLE differs)
        if(NOT differs EQUAL 0)
            message(FATAL_ERROR "${installed}/${f} differs from the built file")
        endif()
    endforeach()
endforeach()
foreach(f "${home}/.lv2/${lv2_name}/manifest.ttl" "${home}/.lv2/${lv2_name}/dsp.ttl")
    if(NOT EXISTS "${f}")
        message(FATAL_ERROR "missing ${f}")
    endif()
endforeach()
file(GLOB vst3_binaries "${home}/.vst3/${vst3_name}/Contents/*-linux/*.so")
if(NOT vst3_binaries)
    message(FATAL_ERROR "no plug-in binary in ${home}/.vst3/${vst3_name}")
endif()

# Nothing but the two plug-in folders in HOME, nothing but the programs in the prefix.
file(GLOB home_entries RELATIVE "${home}" "${home}/*" "${home}/.*")
list(SORT home_entries)
if(NOT home_entries STREQUAL ".lv2;.vst3")
    message(FATAL_ERROR "HOME holds [${home_entries}]")
endif()
file(GLOB_RECURSE prefix_entries RELATIVE "${prefix}" "${prefix}/*")
list(SORT prefix_entries)
if(NOT prefix_entries STREQUAL "bin/Quorvel;bin/quorvel-render")
    message(FATAL_ERROR "${prefix} holds [${prefix_entries}]")
endif()

# The installed programs are executable, and the renderer runs from there.
foreach(program Quorvel quorvel-render)
    execute_process(COMMAND test -x "${prefix}/bin/${program}" RESULT_VARIABLE not_executable)
    if(NOT not_executable EQUAL 0)
        message(FATAL_ERROR "${prefix}/bin/${program} is not executable")
    endif()
endforeach()
execute_process(COMMAND "${prefix}/bin/quorvel-render" --list-presets
                RESULT_VARIABLE status OUTPUT_VARIABLE presets ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the installed quorvel-render --list-presets failed (${status}): ${err}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${presets}")
list(LENGTH lines count)
if(count LESS 10)
    message(FATAL_ERROR "the installed quorvel-render listed only ${count} presets:\n${presets}")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
