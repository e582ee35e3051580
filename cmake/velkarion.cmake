# Helpers shared by every folder's CMakeLists.txt.

set(VELK_RUNTIME_LIBS "" CACHE INTERNAL "runtime libraries linked as one group")

# velk_library(<name> <sources...>): one static library of a subsystem folder.
# Headers are included by path from the repository root ("core/memory.h").
function(velk_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC fmt::fmt)
  set(VELK_RUNTIME_LIBS "${VELK_RUNTIME_LIBS};${name}" CACHE INTERNAL "")
endfunction()

# velk_test(<name> LABELS <labels...> SOURCES <sources...> [LIBS <libs...>])
# A GoogleTest binary; every test runs in its own process because the runtime
# is made of process-wide singletons. Without LIBS it links the empty
# generated image.
function(velk_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT T_LIBS)
    set(T_LIBS velk_generated_empty)
  endif()
  target_link_libraries(${name} PRIVATE velk_runtime ${T_LIBS} velk_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${T_LABELS}")
endfunction()

# velk_mod_plugin(<name> <sources...>): a compiled-in mod plugin. Its static
# registrar is referred to by nothing, so a static archive would leave it
# out of the link; an object library links every object it holds.
function(velk_mod_plugin name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC fmt::fmt)
endfunction()
