# korvane_add_scenarios: one CTest test per Python scenario of a suite of the real program.
#
#   korvane_add_scenarios(RUNNER script.py PREFIX name SCRATCH dir LABEL label
#                         [REQUIRED] [LIST_TEST name] [ENVIRONMENT var=value...] [PROPERTIES ...])
#
# RUNNER lists its scenarios (module.Class.test_method) with --list at configure time; each becomes
# the test PREFIX.<scenario>, which runs RUNNER on the built program and the atlas with SCRATCH for
# the files of failed runs. The scenarios are re-listed when a Python file of the suite changes.
# A suite whose listing fails (its Python modules are missing) stops the configure when REQUIRED;
# otherwise one test, LIST_TEST, stands in for it and fails with the reason.
set(KORVANE_E2E_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with python3-xlib for the program's suites")

function(korvane_add_scenarios)
  cmake_parse_arguments(ARG "REQUIRED" "RUNNER;PREFIX;SCRATCH;LABEL;LIST_TEST"
                        "ENVIRONMENT;PROPERTIES;SOURCES" ${ARGN})
  get_filename_component(dir ${ARG_RUNNER} DIRECTORY)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.py ${ARG_SOURCES})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})

  execute_process(
    COMMAND ${KORVANE_E2E_PYTHON} -B ${ARG_RUNNER} --list
    OUTPUT_VARIABLE scenarios
    ERROR_VARIABLE list_error
    RESULT_VARIABLE list_result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT list_result EQUAL 0)
    if(ARG_REQUIRED)
      message(FATAL_ERROR "Could not list the ${ARG_PREFIX} tests with ${KORVANE_E2E_PYTHON}: ${list_error}")
    endif()
    message(WARNING "${ARG_PREFIX} tests not listed: ${list_error}")
    add_test(NAME ${ARG_LIST_TEST} COMMAND ${KORVANE_E2E_PYTHON} -B ${ARG_RUNNER} --list)
    set_tests_properties(${ARG_LIST_TEST} PROPERTIES LABELS ${ARG_LABEL})
    return()
  endif()
  string(REPLACE "\n" ";" scenarios "${scenarios}")

  foreach(test_id ${scenarios})
    add_test(NAME ${ARG_PREFIX}.${test_id}
      COMMAND ${KORVANE_E2E_PYTHON} -B ${ARG_RUNNER}
              --binary $<TARGET_FILE:korvane>
              --atlas ${PROJECT_SOURCE_DIR}/assets/atlas.png
              --scratch ${ARG_SCRATCH}
              ${test_id}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # The timeout is a backstop for a hung run; the tests' own waits are bounded well below it.
    # A scenario whose needs are not met on this machine skips itself with status 77 (run_e2e.py).
    set_tests_properties(${ARG_PREFIX}.${test_id} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 600
      SKIP_RETURN_CODE 77
      ENVIRONMENT "${ARG_ENVIRONMENT}" ${ARG_PROPERTIES})
  endforeach()
endfunction()
