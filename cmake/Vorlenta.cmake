# Build helpers shared by every layer.

# Per-tier compiler flags. A source file named Name_<tier>.cpp is compiled with
# its tier's flags; everything else gets the baseline (plain x86-64).
set(VLT_TIER_FLAGS_sse41  -msse4.1 -mssse3 -msse3)
set(VLT_TIER_FLAGS_sse42  ${VLT_TIER_FLAGS_sse41} -msse4.2 -mpopcnt)
set(VLT_TIER_FLAGS_avx    ${VLT_TIER_FLAGS_sse42} -mavx)
set(VLT_TIER_FLAGS_avx2   ${VLT_TIER_FLAGS_avx} -mavx2 -mfma -mf16c -mbmi -mbmi2 -mlzcnt)
set(VLT_TIER_FLAGS_avx512 ${VLT_TIER_FLAGS_avx2} -mavx512f -mavx512cd -mavx512bw -mavx512dq -mavx512vl -madx -mrdseed)
set(VLT_TIERS sse41 sse42 avx avx2 avx512)

function(vlt_apply_tier_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME_WE)
    foreach(tier IN LISTS VLT_TIERS)
      if(stem MATCHES "_${tier}$")
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${VLT_TIER_FLAGS_${tier}}")
      endif()
    endforeach()
  endforeach()
endfunction()

# vlt_library(<target> [RECURSE] [SUBDIRS dir...] [DEPS target...])
# One static library from the .cpp files of the calling folder (and the named
# sub-folders, or with RECURSE every folder below it). Headers are included as
# "folder/Name.h" from the project root.
function(vlt_library target)
  cmake_parse_arguments(ARG "RECURSE" "" "SUBDIRS;DEPS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${globs})
  endif()
  list(SORT sources)
  if(sources)
    add_library(${target} STATIC ${sources})
    vlt_apply_tier_flags(${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vlt_tests(<folder> [RECURSE] [LIBS target...])
# One test program per tests/<folder>/*_test.cpp (with RECURSE, also in the
# folders below it; stems stay unique), each test case registered with CTest on
# its own, so floating-point modes and globals never leak between cases.
function(vlt_tests folder)
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${folder}_${stem})
    add_executable(${exe} ${src})
    vlt_apply_tier_flags(${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} vlt_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${folder}."
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "VLT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data" TIMEOUT 300)
  endforeach()
endfunction()

# vlt_benchmark(<name> <source> [LIBS target...])
function(vlt_benchmark name src)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${src})
  vlt_apply_tier_flags(${src})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
