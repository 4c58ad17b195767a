# Builds tests/example_plugin/standalone outside the program's build tree and runs the example's
# tests on the libraries it made. Run with cmake -P; SOURCE_DIR, WORK_DIR, CXX_COMPILER and
# TEST_PROGRAM are given by the test.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/example_plugin/standalone" -B "${WORK_DIR}"
            "-DXALMIRA_SOURCE_DIR=${SOURCE_DIR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
    RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring the standalone example failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "building the standalone example failed")
endif()
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "XAL_EXAMPLE_PLUGIN_DIR=${WORK_DIR}"
            "${TEST_PROGRAM}" "--gtest_filter=ExamplePluginTest.*"
    RESULT_VARIABLE tested)
if(NOT tested EQUAL 0)
    message(FATAL_ERROR "the standalone example's libraries failed the example's tests")
endif()
