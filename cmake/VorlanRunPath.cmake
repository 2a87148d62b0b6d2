# vorlan_install_with_runpath(<target> DESTINATION <folder> RUNPATH <runpath> [FIND_BUILD_LIBRARIES])
#
# Installs <target> into <folder> (relative to the prefix) with <runpath> as the run-time search path of its copy.
#
# Left to itself, CMake builds an installed target with the build tree's search path padded by empty entries, to
# make room for the rewrite at installation; the loader reads an empty entry as the current folder, so a program
# of the build tree would load a library of that name from wherever it is started. Here the build tree's copy is
# linked with the installed search path itself, followed by the build tree's library folder where the target sits
# elsewhere and needs the project's libraries (FIND_BUILD_LIBRARIES), and the installed copy keeps <runpath> alone.
function(vorlan_install_with_runpath target)
    cmake_parse_arguments(ARG "FIND_BUILD_LIBRARIES" "DESTINATION;RUNPATH" "" ${ARGN})
    if(NOT ARG_DESTINATION OR NOT ARG_RUNPATH)
        message(FATAL_ERROR "vorlan_install_with_runpath(${target}): DESTINATION and RUNPATH are needed")
    endif()
    set(build_runpath "${ARG_RUNPATH}")
    if(ARG_FIND_BUILD_LIBRARIES)
        list(APPEND build_runpath "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
    endif()
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build_runpath}")
    install(TARGETS ${target} RUNTIME DESTINATION "${ARG_DESTINATION}" LIBRARY DESTINATION "${ARG_DESTINATION}")
    if(ARG_FIND_BUILD_LIBRARIES)
        # the installed runpath is the start of the built one: it takes the place of the whole
        install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}/$<TARGET_FILE_NAME:${target}>\" NEW_RPATH \"${ARG_RUNPATH}\")")
    endif()
endfunction()
