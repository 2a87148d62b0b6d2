# The netrc parser of the console client, built from the console program's sources (it is not in a library).

set(_vorlan_cmd_dir ${PROJECT_SOURCE_DIR}/src/cmd)
add_executable(fuzz_netrc fuzz_netrc.cpp fuzzsupport.h ${_vorlan_cmd_dir}/netrcparser.cpp
    ${_vorlan_cmd_dir}/netrcparser.h ${_vorlan_cmd_dir}/netrcparser_unix.cpp)
target_compile_definitions(fuzz_netrc PRIVATE QT_NO_CAST_FROM_ASCII)
target_compile_options(fuzz_netrc PRIVATE -fsanitize=fuzzer ${_vorlan_fuzz_san})
target_link_options(fuzz_netrc PRIVATE -fsanitize=fuzzer ${_vorlan_fuzz_san} -rdynamic)
target_include_directories(fuzz_netrc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${_vorlan_cmd_dir})
target_link_libraries(fuzz_netrc PRIVATE Qt6::Core Qt6::Network)
add_dependencies(vorlan_fuzzers fuzz_netrc)
