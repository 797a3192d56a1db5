# korvane_add_scenarios: one CTest test per Python scenario of a suite of the real program.
#
#   korvane_add_scenarios(RUNNER script.py PREFIX name SCRATCH dir LABEL label
#                         [REQUIRED] [LIST_TEST name] [ENVIRONMENT var=value...] [PROPERTIES ...])
#
# RUNNER lists its scenarios at configure time with --list, one a line: module.Class.test_method and
# the processors it keeps busy. Each becomes the test PREFIX.<scenario>, which runs RUNNER on the
# built program and the atlas with SCRATCH for the files of failed runs, and takes that many of
# CTest's processors (PROCESSORS), so that heavy scenarios do not crowd each other under -j. The scenarios are re-listed when a Python file of the suite changes.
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

  foreach(line ${scenarios})
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 test_id)
    list(GET fields 1 processors)
    add_test(NAME ${ARG_PREFIX}.${test_id}
      COMMAND ${KORVANE_E2E_PYTHON} -B ${ARG_RUNNER}
              --binary $<TARGET_FILE:korvane>
              --atlas ${PROJECT_SOURCE_DIR}/assets/atlas.png
              --scratch ${ARG_SCRATCH}
              ${test_id}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # The timeout is a backstop for a hung run. The tests' own waits end long before it, unless a
    # machine so busy that frames take minutes stretches the waits that follow the program's
    # progress. A scenario whose needs are not met on this machine skips itself with status 77
    # (run_e2e.py).
    set_tests_properties(${ARG_PREFIX}.${test_id} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 1200
      PROCESSORS ${processors} SKIP_RETURN_CODE 77
      ENVIRONMENT "${ARG_ENVIRONMENT}" ${ARG_PROPERTIES})
  endforeach()
endfunction()
