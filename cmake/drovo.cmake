# Shared build rules. Every module is one library target, drovo_<name>, whose public headers sit
# under <module>/include/<name>/. Only that include directory is exported, so a module can include
# only the modules it links: the layering is enforced by the build.

set(DROVO_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports impossible overlaps in inlined std::string appends at -O2/-O3 (GCC bug 105329).
  list(APPEND DROVO_WARNINGS -Wno-restrict)
endif()

if(DROVO_SANITIZE)
  string(REPLACE "," ";" _drovo_sanitizers "${DROVO_SANITIZE}")
  foreach(s IN LISTS _drovo_sanitizers)
    add_compile_options(-fsanitize=${s})
    add_link_options(-fsanitize=${s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

# Programs whose start-up time counts (gointerp: every run loads, checks and starts a Go
# program) link as static position-independent executables outside sanitizer builds: the dynamic
# loader's relocations and symbol lookups across libstdc++, libc and friends were about 5 ms of a
# 25 ms hello world. Their third-party libraries then come from static archives
# (drovo_third_party_library). Sanitizer runtimes need dynamic linking, so those builds stay as
# they are.
if(DROVO_SANITIZE OR DROVO_FUZZ)
  set(DROVO_STATIC_PROGRAMS OFF)
else()
  set(DROVO_STATIC_PROGRAMS ON)
endif()

# drovo_third_party_library(<out-var> <dynamic-target> <archive-name>...): what a module links
# for a third-party library: its static archives when programs link statically, else the target.
function(drovo_third_party_library out dynamic_target)
  if(NOT DROVO_STATIC_PROGRAMS)
    set(${out} ${dynamic_target} PARENT_SCOPE)
    return()
  endif()
  set(archives)
  foreach(name IN LISTS ARGN)
    find_library(DROVO_ARCHIVE_${name} ${name} REQUIRED)
    list(APPEND archives ${DROVO_ARCHIVE_${name}})
  endforeach()
  set(${out} ${archives} PARENT_SCOPE)
endfunction()

# drovo_static_program(<name>): links an executable statically (see DROVO_STATIC_PROGRAMS).
function(drovo_static_program name)
  if(DROVO_STATIC_PROGRAMS)
    target_link_options(${name} PRIVATE -static-pie)
  endif()
endfunction()

# Fuzz builds give every library coverage counters, so the fuzzers are guided by the code they
# exercise, not only by the target's own file.
if(DROVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(_drovo_module_enabled dir out)
  get_filename_component(name "${dir}" NAME)
  if(DROVO_MODULES STREQUAL "" OR name IN_LIST DROVO_MODULES)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds every subdirectory of <root> that has a CMakeLists.txt (filtered by DROVO_MODULES).
function(drovo_add_subdirectories root)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${root}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      _drovo_module_enabled("${child}" enabled)
      if(enabled)
        add_subdirectory("${child}")
      endif()
    endif()
  endforeach()
endfunction()

# The layer of every module, lowest first (docs/architecture.md explains each). A module may link
# modules of its own layer or below; configuration fails on a link to a higher layer, so the
# layering is a build rule, not a convention.
set(DROVO_LAYER_base 1)
set(DROVO_LAYER_cli 2)
set(DROVO_LAYER_rt 2)
set(DROVO_LAYER_yaml 3)
set(DROVO_LAYER_json 3)
set(DROVO_LAYER_expr 4)
set(DROVO_LAYER_tagverify 4)
foreach(m drovofs config registryclient cluster mtls httpsproxy squashfs image image_testing sshclient
          ociregistry localregistry mirror manifest container environment plugin deploy)
  set(DROVO_LAYER_${m} 5)
endforeach()
set(DROVO_LAYER_interp 6)
set(DROVO_LAYER_goplugin 7)
set(DROVO_LAYER_pluginhost 7)
set(DROVO_LAYER_pluginapi 7)
set(DROVO_LAYER_commands 8)

# Fails configuration when module <name> links a drovo module of a higher layer.
function(_drovo_check_layers name)
  set(own "${DROVO_LAYER_${name}}")
  if(own STREQUAL "")
    message(FATAL_ERROR "module ${name} has no layer: add it to the table in cmake/drovo.cmake")
  endif()
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^drovo_(.+)$")
      set(other "${CMAKE_MATCH_1}")
      set(layer "${DROVO_LAYER_${other}}")
      if(layer STREQUAL "")
        message(FATAL_ERROR "module ${other} (linked by ${name}) has no layer in cmake/drovo.cmake")
      endif()
      if(layer GREATER own)
        message(FATAL_ERROR "module ${name} (layer ${own}) links ${other} of the higher layer ${layer}")
      endif()
    endif()
  endforeach()
endfunction()

# drovo_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(drovo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  _drovo_check_layers(${name} ${A_PUBLIC_DEPS} ${A_PRIVATE_DEPS})
  add_library(drovo_${name} STATIC ${A_SOURCES})
  set_target_properties(drovo_${name} PROPERTIES DROVO_LAYER "${DROVO_LAYER_${name}}")
  target_include_directories(drovo_${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(drovo_${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(drovo_${name} PRIVATE ${DROVO_WARNINGS})
endfunction()

# drovo_program(<name> SOURCES ... DEPS ...): an executable built from the module's sources.
function(drovo_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE ${DROVO_WARNINGS})
endfunction()

# drovo_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s])
# One CTest entry per test program; GoogleTest's own output lists the cases.
function(drovo_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_options(${name} PRIVATE ${DROVO_WARNINGS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "DROVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};DROVO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# drovo_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target, built only with DROVO_FUZZ.
# fuzz/support holds header-only helpers the targets share.
function(drovo_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/support)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${DROVO_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
