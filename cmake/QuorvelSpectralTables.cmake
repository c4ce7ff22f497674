# The Spectral tables as constant data. quorvel-spectral-tables works them out
# from the recipes (dsp/SpectralRecipes.cpp) with this build's compiler and
# flags, run through the cross build's emulator where there is one, and writes
# them as a source file in the build tree; out_var names that file. Further
# arguments are include folders the DSP headers need (SIMDE off x86).
function(quorvel_spectral_table_data source_dir out_var)
    add_executable(quorvel-spectral-tables
        ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/spectral-tables/main.cpp ${source_dir}/dsp/SpectralRecipes.cpp)
    target_include_directories(quorvel-spectral-tables PRIVATE ${source_dir})
    if(ARGN)
        target_include_directories(quorvel-spectral-tables SYSTEM PRIVATE ${ARGN})
    endif()
    target_compile_features(quorvel-spectral-tables PRIVATE cxx_std_17)
    target_link_libraries(quorvel-spectral-tables PRIVATE quorvel_warnings)
    set(_data ${CMAKE_CURRENT_BINARY_DIR}/generated/SpectralTableData.cpp)
    add_custom_command(OUTPUT ${_data}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
        COMMAND quorvel-spectral-tables ${_data}
        DEPENDS quorvel-spectral-tables
        COMMENT "Working out the Spectral tables"
        VERBATIM)
    set(${out_var} ${_data} PARENT_SCOPE)
endfunction()
