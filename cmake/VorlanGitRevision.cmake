# Writes the header that names the source revision of the build: the commit checked out in SOURCE_DIR when it
# is a git checkout of its own, else "unknown". Run as a script (cmake -P) at every build, so that a new commit
# reaches the build; the header is rewritten only when the revision changed, so nothing else is rebuilt.
#
# Input: SOURCE_DIR, OUTPUT, GIT_EXECUTABLE (may be empty).

set(_revision "unknown")
if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
        OUTPUT_VARIABLE _toplevel OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _toplevel_result ERROR_QUIET)
    # A source tree that merely lies inside another checkout is no checkout of its own.
    file(REAL_PATH "${SOURCE_DIR}" _source_real)
    if(_toplevel_result EQUAL 0 AND _toplevel)
        file(REAL_PATH "${_toplevel}" _toplevel_real)
    endif()
    if(_toplevel_result EQUAL 0 AND _toplevel_real STREQUAL _source_real)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify HEAD
            OUTPUT_VARIABLE _head OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE _head_result ERROR_QUIET)
        if(_head_result EQUAL 0 AND _head MATCHES "^[0-9a-f]+$")
            set(_revision "${_head}")
        endif()
    endif()
endif()

set(_content "#pragma once\n\n// Generated at build time: the source revision of this build.\n#define VORLAN_GIT_SHA1 \"${_revision}\"\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" _old)
else()
    set(_old "")
endif()
if(NOT _old STREQUAL _content)
    file(WRITE "${OUTPUT}" "${_content}")
endif()
