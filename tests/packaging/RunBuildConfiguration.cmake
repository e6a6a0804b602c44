# Configures a scratch folder exactly as tools/run.sh configures the build it installs, and checks that the
# plug-in compiled there has no live JUCE assertions, while the tests' own build (the control) has them.
# Arguments: PROJECT_DIR, CHECK_DIR (scratch folder), TEST_BUILD_DIR.

file (REMOVE_RECURSE "${CHECK_DIR}")
execute_process (
    COMMAND ${CMAKE_COMMAND} -E env PIMBRA_RUN_CONFIGURE_ONLY=1 "PIMBRA_BUILD_DIR=${CHECK_DIR}"
            bash "${PROJECT_DIR}/tools/run.sh"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)

if (NOT result EQUAL 0)
    message (FATAL_ERROR "tools/run.sh could not configure its build:\n${output}")
endif()

# The definitions the shared code (and so the plug-in module) is compiled with, as the generator wrote them.
function (read_shared_code_flags build_dir out_var)
    set (flags_file "${build_dir}/CMakeFiles/Pimbra.dir/flags.make")
    if (NOT EXISTS "${flags_file}")
        message (FATAL_ERROR "no ${flags_file}: this check reads the Makefile generator's output")
    endif()
    file (READ "${flags_file}" flags)
    set (${out_var} "${flags}" PARENT_SCOPE)
endfunction()

read_shared_code_flags ("${CHECK_DIR}" run_flags)
read_shared_code_flags ("${TEST_BUILD_DIR}" test_flags)

if (NOT test_flags MATCHES "JUCE_LOG_ASSERTIONS=1")
    message (FATAL_ERROR "the tests' build compiles JUCE without live assertions; this check proves nothing")
endif()

if (run_flags MATCHES "JUCE_LOG_ASSERTIONS")
    message (FATAL_ERROR "the bundle tools/run.sh installs is compiled with live JUCE assertions")
endif()

file (REMOVE_RECURSE "${CHECK_DIR}")
message (STATUS "tools/run.sh builds the plug-in without live assertions")
