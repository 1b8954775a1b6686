# Warnings for our own code only; third-party headers come in as SYSTEM. They are errors in our
# own builds (scripts/build sets QA_WERROR): a packager's compiler or flags may warn where ours do
# not, and that must not stop the build.
option(QA_WERROR "treat warnings in our own code as errors" OFF)
set(QA_WARNINGS -Wall -Wextra -Wpedantic)
if(QA_WERROR)
  list(APPEND QA_WARNINGS -Werror)
endif()

# qa_library(name [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]): a static library of every .cpp in the
# calling folder (sub-folders excluded), with src/ as the include root.
function(qa_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS;SOURCES" ${ARGN})
  if("SOURCES" IN_LIST ARGN)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${QA_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} Threads::Threads PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS} Threads::Threads)
  endif()
endfunction()

# qa_test(name SOURCES ... LIBS ... LABELS ... [TIMEOUT s] [ENV ...]): one GoogleTest executable,
# registered as one CTest test carrying the given labels.
find_package(GTest REQUIRED)
function(qa_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QA_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                                             QA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
  # A "nosan" test fails under a sanitizer for reasons outside our code (see README, Testing):
  # a sanitizer build's CTest reports it as not run, whatever labels the run asks for, rather
  # than as a failure that says nothing about us.
  if(QA_SANITIZE AND "nosan" IN_LIST ARG_LABELS)
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
  endif()
endfunction()

# Adds every direct sub-folder of the calling folder that has a CMakeLists.txt.
function(qa_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
