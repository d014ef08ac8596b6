# Registers a test program's tests with ctest one suite to a process.
#
# A sanitized test program spends most of a second starting and ending (its checkers register and
# scan hundreds of megabytes of data), while most unit tests take milliseconds: a process per test
# made the start-up most of the suite's time. The suites of one program share nothing but the
# process, and each suite's fixture sets itself up anew for each test.

set(KESTRELYN_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# Run at build time (script mode): lists the suites of EXE and writes OUT, the ctest lines.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${WORKDIR}"
                  TIMEOUT 60
                  RESULT_VARIABLE listed
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE listing_errors)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${listed}):\n${listing}${listing_errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    # Suites start in the first column and end in a dot; the tests under them are indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content
             "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_also_run_disabled_tests)\n"
             "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] LABELS ${LABEL} COST ${COST})\n")
    endif()
  endforeach()
  if(content STREQUAL "")
    message(FATAL_ERROR "${EXE} listed no test suite")
  endif()
  file(WRITE "${OUT}" "${content}")
  return()
endif()

function(kestrelyn_discover_test_suites target label cost)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
                     BYPRODUCTS "${out}"
                     COMMAND "${CMAKE_COMMAND}" -D "EXE=$<TARGET_FILE:${target}>"
                             -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -D "OUT=${out}" -D "LABEL=${label}"
                             -D "COST=${cost}" -P "${KESTRELYN_GTEST_SUITES_SCRIPT}"
                     VERBATIM)
  file(WRITE "${include_file}"
       "if(EXISTS [==[${out}]==])\n"
       "  include([==[${out}]==])\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
