# SPDX-License-Identifier: GPL-3.0-or-later
# Read by ctest after the discovery of the runner's tests: gives each test the
# label its suite declares (tests/support/ThreadedSuite.h), "threaded" or
# "threaded-without-tsan", so that `ctest -L '^threaded$'` runs the threaded
# suites. LARKSPAN_TESTS_RUNNER and LARKSPAN_TESTS_ISOLATE are set by the file
# that includes this one.
if(NOT EXISTS "${LARKSPAN_TESTS_RUNNER}")
  return()
endif()
execute_process(
  COMMAND "${LARKSPAN_TESTS_ISOLATE}" "${LARKSPAN_TESTS_RUNNER}" --larkspan_suite_labels
  OUTPUT_VARIABLE declared
  ERROR_VARIABLE problems
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the suites' labels could not be listed (${status}):\n${problems}")
endif()
string(REPLACE "\n" ";" declared "${declared}")
foreach(line IN LISTS declared)
  if(line MATCHES "^([A-Za-z0-9_]+) ([a-z-]+)$")
    set("larkspan_label_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endif()
endforeach()
# A test is named "<suite>.<name>", the suite maybe "Prefix/Suite" or "Suite/0".
foreach(test IN LISTS larkspan_tests_TESTS)
  if(test MATCHES "^([^.]+)\\.")
    string(REPLACE "/" ";" parts "${CMAKE_MATCH_1}")
    foreach(part IN LISTS parts)
      if(DEFINED "larkspan_label_${part}")
        set_tests_properties("${test}" PROPERTIES LABELS "${larkspan_label_${part}}")
      endif()
    endforeach()
  endif()
endforeach()
