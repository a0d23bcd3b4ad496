# Build helpers shared by every folder of the tree.

# Adds every immediate child folder of <dir> that has a CMakeLists.txt, in name order.
function(vlq07_add_subdirs dir)
  if(NOT IS_ABSOLUTE ${dir})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endif()
  if(EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A library of the given kind from every *.cpp of the current folder that is not a test
# (*_test.cpp), a helper of the tests (*_testhelper.cpp) or a helper program of the tests
# (*_testmain.cpp, *_testplugin.cpp).
# With RECURSE the folder's subfolders count too (a library grouped into folders by concern).
function(vlq07_folder_library kind name)
  cmake_parse_arguments(A "RECURSE" "" "LIBS;EXCLUDE" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  list(FILTER sources EXCLUDE REGEX "_(test|testmain|testplugin|testhelper)\\.cpp$")
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${name} ${kind} ${sources})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# vlq07_static_library(<name> [RECURSE] [LIBS <libs...>] [EXCLUDE <files...>])
# Product code shared by several deliverables: a static library, compiled into each of them.
function(vlq07_static_library name)
  vlq07_folder_library(STATIC ${name} ${ARGN})
endfunction()

# vlq07_platform_library(<name> [LIBS <libs...>] [EXCLUDE <files...>])
# A platform layer: a shared library, as the Windows system libraries are, so that the process has
# one handle table, one COM apartment state and one class registry, whichever module calls them.
function(vlq07_platform_library name)
  vlq07_folder_library(SHARED ${name} ${ARGN})
endfunction()

# vlq07_tests(<name> [RECURSE] [LIBS <libs...>] [SOURCES <extra sources...>] [DEPENDS <targets...>]
#             [PCH <headers...>] [NO_PCH] [LABELS <labels...>] [TIMEOUT <seconds>]
#             [COST <weight>] [EXECUTOR <command...>] [ENVIRONMENT <NAME=value...>]
#             [LOCK <resource>])
# One GoogleTest program from every *_test.cpp of the current folder (and its subfolders with
# RECURSE), each test registered with CTest.
# Every test process gets its own machine root (platform/testsupport makes it) and may use the test
# doubles of the platform layers. With VLQ07_PCH the program's sources share one precompiled header
# of GoogleTest and the headers PCH names (for example a generated binding's): parsing them once
# instead of once per test file is most of a test program's compile time. NO_PCH leaves it out.
# LABELS gives every test of the program those CTest labels (ctest -L selects them); TIMEOUT gives
# each a time limit of its own in place of the preset's. COST gives its tests a start priority:
# ctest -j starts the costliest tests first, so that on a clean build, which has no timings of an
# earlier run, the long end-to-end tests do not start last and finish the run alone. EXECUTOR runs
# the program (its test list and each test) under that command, for example `xvfb-run -a` for
# tests that open windows; ENVIRONMENT sets variables for each of its tests; LOCK runs its tests one
# at a time with every other test that names the same resource.
function(vlq07_tests name)
  cmake_parse_arguments(A "NO_PCH;RECURSE" "TIMEOUT;COST;LOCK" "LIBS;SOURCES;DEPENDS;PCH;LABELS;EXECUTOR;ENVIRONMENT"
    ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} platform_testsupport GTest::gmock GTest::gtest)
  if(VLQ07_PCH AND NOT A_NO_PCH)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${A_PCH})
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  if(A_EXECUTOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${A_EXECUTOR}")
  endif()
  set(properties)
  if(A_LABELS)
    list(APPEND properties LABELS "${A_LABELS}")
  endif()
  if(A_TIMEOUT)
    list(APPEND properties TIMEOUT ${A_TIMEOUT})
  endif()
  if(A_COST)
    list(APPEND properties COST ${A_COST})
  endif()
  if(A_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  if(A_LOCK)
    list(APPEND properties RESOURCE_LOCK ${A_LOCK})
  endif()
  if(properties)
    list(PREPEND properties PROPERTIES)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    ${properties})
endfunction()
