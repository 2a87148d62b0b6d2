# The test build replays every fuzz target's seeds (fuzz/corpus/<target>/) and the inputs kept of faults found
# (fuzz/findings/<target>/) once, built with the test build's sanitizers and a main of its own instead of the
# fuzzer: one test a target, which fails as a fuzzing run would on any of its inputs.

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

foreach(name ${VORLAN_FUZZ_TARGETS})
    vorlan_add_fuzz_executable(fuzzreplay_${name} ${name} ${CMAKE_CURRENT_LIST_DIR}/replaymain.cpp)
    set(_inputs ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/findings/${name})
        list(APPEND _inputs ${CMAKE_CURRENT_LIST_DIR}/findings/${name})
    endif()
    add_test(NAME fuzzreplay_${name} COMMAND fuzzreplay_${name} ${_inputs})
    set_tests_properties(fuzzreplay_${name} PROPERTIES LABELS "fuzz"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false")
endforeach()
