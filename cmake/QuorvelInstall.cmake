# Installing needs no root: the plug-ins go where hosts look for one user's
# plug-ins, the Standalone app and the renderer to <prefix>/bin, with the
# prefix ~/.local unless one is given.
# A build folder configured before this default existed still holds CMake's
# own /usr/local, which needs root: it moves to ~/.local once.
if(NOT DEFINED CACHE{QUORVEL_PER_USER_PREFIX} AND DEFINED ENV{HOME})
    if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
       (DEFINED CMAKE_CACHE_MAJOR_VERSION AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
        set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix; the programs go to its bin folder" FORCE)
    endif()
    set(QUORVEL_PER_USER_PREFIX ON CACHE INTERNAL "The per-user install prefix default has been applied")
endif()

install(PROGRAMS $<TARGET_FILE:Quorvel_Standalone> $<TARGET_FILE:quorvel-render> DESTINATION bin)

# The plug-in folders are read from HOME when installing, not when
# configuring. A bundle already there is replaced as a whole, so nothing of
# an older version stays inside it.
if(UNIX AND NOT APPLE)
    install(CODE [[
        if("$ENV{HOME}" STREQUAL "")
            message(FATAL_ERROR "HOME is not set: no folder for the plug-ins")
        endif()
        foreach(pair
                ".vst3|$<GENEX_EVAL:$<TARGET_PROPERTY:Quorvel_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
                ".lv2|$<TARGET_FILE_DIR:Quorvel_LV2>")
            string(REPLACE "|" ";" pair "${pair}")
            list(GET pair 0 folder)
            list(GET pair 1 bundle)
            get_filename_component(name "${bundle}" NAME)
            file(REMOVE_RECURSE "$ENV{DESTDIR}$ENV{HOME}/${folder}/${name}")
            file(INSTALL DESTINATION "$ENV{HOME}/${folder}" TYPE DIRECTORY FILES "${bundle}" USE_SOURCE_PERMISSIONS)
        endforeach()
    ]])
endif()
