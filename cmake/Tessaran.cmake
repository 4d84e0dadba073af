# Build helpers shared by every module, test and benchmark folder.

# Adds every immediate subfolder of DIR that has a CMakeLists.txt, in name order.
function(tq_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tq_add_test(NAME SOURCES a.cpp b.cpp LIBS tq_json ... [PREFIX text.] [LABELS slow] [TIMEOUT s] [LOCK name])
# One gtest executable; its cases are registered with ctest one by one (their names led by PREFIX).
# Cases labelled "slow" are left out of the sanitizer pass and started first. Cases of one LOCK
# run one at a time (beside the rest of the pass).
function(tq_add_test name)
  cmake_parse_arguments(T "" "PREFIX;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  # A safety net for a loaded two-core machine, not a measure: a case that passes ends long before.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 1200)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE TQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS ${T_LABELS})
  endif()
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  # Slow cases are started first, so that the rest of the pass runs beside them.
  if("slow" IN_LIST T_LABELS)
    list(APPEND props COST 1000)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${T_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# tq_add_bench(NAME SOURCES a.cpp LIBS ...)
# A Google Benchmark executable; ctest runs it once as a short smoke run (label "bench"). Each
# folder of bench/ has one, named after the folder: build/bench/<folder>/<folder>_bench.
function(tq_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  if(NOT name STREQUAL "${folder}_bench")
    message(FATAL_ERROR "the benchmark of bench/${folder} is to be named ${folder}_bench, not ${name}")
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE TQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TESSARAN_TESTS AND NOT TESSARAN_SANITIZE)
    add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.001 --benchmark_filter=${TQ_BENCH_SMOKE_FILTER})
    set_tests_properties(${name}_smoke PROPERTIES LABELS bench TIMEOUT 900 ENVIRONMENT "TQ_BENCH_SMOKE=1")
  endif()
endfunction()
set(TQ_BENCH_SMOKE_FILTER "." CACHE STRING "Benchmarks run by the ctest smoke run")

# tq_add_library(NAME SOURCES a.cpp ... LIBS ...)
# A module library. Every core and app library is recorded so that tqcore links all of them.
# Static, unless TESSARAN_SHARED_LIBS is on (see the top CMakeLists.txt).
function(tq_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  if(L_SOURCES)
    add_library(${name} ${TQ_LIBRARY_KIND} ${L_SOURCES})
    target_link_libraries(${name} PUBLIC ${L_LIBS} fmt::fmt)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_LIBS} fmt::fmt)
  endif()
  set_property(GLOBAL APPEND PROPERTY TQ_LIBRARIES ${name})
endfunction()
