# Target helpers: every own library is a static library under the src/ and
# project include roots; tests are GoogleTest programs registered with CTest.

# kest_cc_library(NAME name SRCS ... [DEPS ...] [PRIVATE_DEPS ...])
function(kest_cc_library)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SRCS})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kest_own_code_warnings(${ARG_NAME})
endfunction()

# Links the given own static libraries whole, so that objects holding only
# start-up registrations (flags, error spaces, hooks) are kept.
function(kest_link_whole target)
  foreach(lib IN LISTS ARGN)
    add_dependencies(${target} ${lib})
    # One SHELL: option per library: CMake would merge repeated plain
    # "--whole-archive" options and leave every library but the first unwrapped.
    target_link_options(${target} PRIVATE
      "SHELL:LINKER:--whole-archive $<TARGET_FILE:${lib}> LINKER:--no-whole-archive")
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endfunction()

# kest_cc_test(NAME name SRCS ... [DEPS ...] [WHOLE ...])
# DEPS are linked normally; WHOLE are own libraries linked whole.
function(kest_cc_test)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;WHOLE" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(ARG_WHOLE)
    kest_link_whole(${ARG_NAME} ${ARG_WHOLE})
  endif()
  kest_own_code_warnings(${ARG_NAME})
  kest_tsan_support(${ARG_NAME})
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KEST_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# kest_cc_binary(NAME name SRCS ... [DEPS ...] [WHOLE ...]): a helper program
# (test child processes, tools).
function(kest_cc_binary)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;WHOLE" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} Threads::Threads)
  if(ARG_WHOLE)
    kest_link_whole(${ARG_NAME} ${ARG_WHOLE})
  endif()
  kest_own_code_warnings(${ARG_NAME})
  kest_tsan_support(${ARG_NAME})
endfunction()
