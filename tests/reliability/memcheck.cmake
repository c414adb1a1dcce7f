# The valgrind memcheck runs (preset "memcheck", INKBAND_MEMCHECK=ON), as
# ctest tests of their own with the label "memcheck": any error or leak
# fails them. Each runs a whole test program under valgrind, so the programs
# start once, not once per case:
#   memcheck_api_<n>     the public-API suite in three shards, without the
#                        full-size A4 pages (minutes each under valgrind);
#   memcheck_failures    the failure suite (label "failures"), without the
#                        two fault sweeps through skips of millions of bands;
#   memcheck_threads     the thread test;
#   memcheck_<fuzz>      the fuzz corpora through their replay builds.
find_program(INKBAND_VALGRIND valgrind REQUIRED)
set(INKBAND_VALGRIND_COMMAND ${INKBAND_VALGRIND} --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  CACHE INTERNAL "valgrind as the memcheck runs call it (fuzz/ uses it too)")
set(vg ${INKBAND_VALGRIND_COMMAND})
set(shards 3)
math(EXPR last_shard "${shards} - 1")
foreach(i RANGE ${last_shard})
  add_test(NAME memcheck_api_${i} COMMAND ${vg} $<TARGET_FILE:inkband_api_tests> --gtest_brief=1
    --gtest_filter=-A4Page*)
  set_tests_properties(memcheck_api_${i} PROPERTIES LABELS memcheck
    ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
endforeach()
add_test(NAME memcheck_failures COMMAND ${vg} $<TARGET_FILE:inkband_failure_tests> --gtest_brief=1
  --gtest_filter=-*huge_skips*)
add_test(NAME memcheck_threads COMMAND ${vg} $<TARGET_FILE:inkband_thread_tests> --gtest_brief=1)
set_tests_properties(memcheck_failures memcheck_threads PROPERTIES LABELS memcheck)
