# Helpers shared by every folder's CMakeLists.txt.

set(VELK_RUNTIME_LIBS "" CACHE INTERNAL "every runtime library, each folder's own")

# velk_library(<name> <sources...>): one static library of a subsystem folder.
# Headers are included by path from the repository root ("core/memory.h").
function(velk_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC fmt::fmt)
  # The folders of one band call each other; the linker reads such a cycle
  # of archives as many times as a chain of calls through it can need.
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
  set(VELK_RUNTIME_LIBS "${VELK_RUNTIME_LIBS};${name}" CACHE INTERNAL "")
endfunction()

# velk_test(<name> [STATIC_RUNTIME] LABELS <labels...> SOURCES <sources...> [LIBS <libs...>])
# A GoogleTest binary; every test runs in its own process because the runtime
# is made of process-wide singletons. Without LIBS it links the empty
# generated image. It links the tests' shared runtime; STATIC_RUNTIME links
# the runtime's archives instead, for a test whose fakes take the place of a
# runtime object (its functions and its globals) in the link.
function(velk_test name)
  cmake_parse_arguments(T "STATIC_RUNTIME" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT T_LIBS)
    set(T_LIBS velk_generated_empty)
  endif()
  set(runtime velk_runtime_tests)
  if(T_STATIC_RUNTIME)
    set(runtime velk_runtime)
  endif()
  target_link_libraries(${name} PRIVATE ${runtime} ${T_LIBS} velk_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${T_LABELS}")
  velk_test_labels(${name}_TESTS ${T_LABELS})
endfunction()

# velk_test_labels(<list variable> <labels...>): gives every test named in the
# discovery's list variable all of the labels. The discovery script passes its
# properties through several list expansions and keeps only the first label of
# a list; this include, which CTest reads after the discovered tests, sets them
# whole.
function(velk_test_labels list_var)
  list(LENGTH ARGN n)
  if(n LESS 2)
    return()
  endif()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${list_var}_labels.cmake")
  file(WRITE "${file}" "foreach(t IN LISTS ${list_var})\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARGN}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# velk_test_run_serial(<list variable>): the tests named in the discovery's
# list variable run alone, with no other test beside them. For tests whose
# steps are paced by the wall clock (sampling by elapsed time, a compile
# that must finish while a run plays), where a fully loaded machine changes
# what they see.
function(velk_test_run_serial list_var)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${list_var}_serial.cmake")
  file(WRITE "${file}" "foreach(t IN LISTS ${list_var})\n  set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# velk_mod_plugin(<name> <sources...>): a compiled-in mod plugin. Its static
# registrar is referred to by nothing, so a static archive would leave it
# out of the link; an object library links every object it holds.
function(velk_mod_plugin name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC fmt::fmt)
endfunction()

# velk_load_mesa_llvm_at_start(<target> <scope>): in sanitizer builds, makes
# <target> load the LLVM library of Mesa's software drivers (llvmpipe,
# lavapipe) at start-up. Loaded later with the driver, LLVM's thread-local
# block is allocated on the heap, and the leak checker's guess at the size of
# such a block reads a heap word as a header whenever the block starts 16
# bytes into a page: it then scans a wild range at exit and dies ("Tracer
# caught signal 11") after every test has passed. A library loaded at
# start-up keeps its thread-local block in the static area, which the
# checker recognises.
function(velk_load_mesa_llvm_at_start target scope)
  if(NOT VELK_SANITIZE)
    return()
  endif()
  if(NOT DEFINED CACHE{VELK_MESA_LLVM})
    set(found "")
    find_file(VELK_MESA_SWRAST swrast_dri.so PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri NO_DEFAULT_PATH)
    if(VELK_MESA_SWRAST)
      execute_process(COMMAND readelf -dW ${VELK_MESA_SWRAST} OUTPUT_VARIABLE dynamic ERROR_QUIET)
      string(REGEX MATCH "libLLVM[^]]*" llvm_name "${dynamic}")
      if(llvm_name)
        find_file(llvm_path ${llvm_name} PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /lib/${CMAKE_LIBRARY_ARCHITECTURE}
                  NO_DEFAULT_PATH NO_CACHE)
        if(llvm_path)
          set(found ${llvm_path})
        endif()
      endif()
    endif()
    set(VELK_MESA_LLVM "${found}" CACHE INTERNAL "Mesa's LLVM library, loaded at start-up by sanitizer builds")
  endif()
  if(VELK_MESA_LLVM)
    target_link_libraries(${target} ${scope} "-Wl,--push-state,--no-as-needed" ${VELK_MESA_LLVM} "-Wl,--pop-state")
  endif()
endfunction()
