# The fuzz targets and what each links, shared by the fuzz build (fuzz/CMakeLists.txt) and the test build, which
# replays every target's seeds and kept inputs (fuzz/replay.cmake).

# Targets for the base library link it alone; the others need the sync library.
set(VORLAN_FUZZ_RODID_TARGETS checksums remotepermissions excludedfiles registrystore)
set(VORLAN_FUZZ_SYNC_TARGETS lscol propfind capabilities cookiejar errorbody etag uploadreplies e2eedata
    foldermetadata xmlpull httphead)
# Readers of server input in the GUI core.
set(VORLAN_FUZZ_GUI_TARGETS activity updateinfo search shares loginflow
    urischeme editlocally filetags fileactivity traylists callstate notificationlist)
# What local clients write to the socket API, cut into lines.
list(APPEND VORLAN_FUZZ_GUI_TARGETS socketlines)
# The netrc parser of the console client, built from the console program's sources (it is not in a library).
set(VORLAN_FUZZ_TARGETS ${VORLAN_FUZZ_RODID_TARGETS} ${VORLAN_FUZZ_SYNC_TARGETS} ${VORLAN_FUZZ_GUI_TARGETS} netrc)

# vorlan_add_fuzz_executable(<executable> <target name> <sources>...): the target's code with its libraries.
function(vorlan_add_fuzz_executable executable name)
    set(_dir ${PROJECT_SOURCE_DIR}/fuzz)
    set(_cmd_dir ${PROJECT_SOURCE_DIR}/src/cmd)
    set(_sources ${_dir}/fuzz_${name}.cpp ${_dir}/fuzzsupport.h ${_dir}/fuzzaccount.h ${_dir}/propfindfeed.h
        ${_dir}/quiettray.h)
    if(name STREQUAL "netrc")
        list(APPEND _sources ${_cmd_dir}/netrcparser.cpp ${_cmd_dir}/netrcparser.h ${_cmd_dir}/netrcparser_unix.cpp)
    endif()
    add_executable(${executable} ${_sources} ${ARGN})
    target_compile_definitions(${executable} PRIVATE QT_NO_CAST_FROM_ASCII)
    target_include_directories(${executable} PRIVATE ${_dir})
    if(name STREQUAL "netrc")
        target_include_directories(${executable} PRIVATE ${_cmd_dir})
        target_link_libraries(${executable} PRIVATE Qt6::Core Qt6::Network)
    elseif(name IN_LIST VORLAN_FUZZ_RODID_TARGETS)
        target_link_libraries(${executable} PRIVATE vorlan_rodid Qt6::Core Qt6::Network)
    elseif(name IN_LIST VORLAN_FUZZ_GUI_TARGETS)
        target_link_libraries(${executable} PRIVATE vorlan_guicore vorlansync vorlan_rodid Qt6::Core Qt6::Network)
    else()
        target_link_libraries(${executable} PRIVATE vorlansync vorlan_rodid Qt6::Core Qt6::Network)
    endif()
    if(name STREQUAL "fileactivity")
        # The model is checked with the item model tester; the folders it looks files up in are the tests'.
        target_link_libraries(${executable} PRIVATE Qt6::Test)
        target_include_directories(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/test/testutils)
    endif()
endfunction()
