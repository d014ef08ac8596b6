# Registers a test program's tests with ctest as a few processes, each running one share of them.
#
# A sanitized test program spends most of a second starting and ending (its checkers register and
# scan hundreds of megabytes of data), while most unit tests take milliseconds: a process per test,
# or per suite, made the start-up most of the suite's time. The test framework deals the tests out
# to the shards in turn, so the few long tests of one suite land in different shards. The tests of
# one program share nothing but the process; each fixture sets itself up anew for each test.
#
# A share's output names each failed test; to run one suite alone, run the program with
# --gtest_filter.
function(kestrelyn_add_test_shards target label cost shards)
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(test "${target}_shard_${index}_of_${shards}")
    add_test(NAME ${test} COMMAND ${target})
    set_tests_properties(${test} PROPERTIES
      LABELS ${label} COST ${cost}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
