# qm_fuzz_target(<name> SOURCES <files...> LIBRARIES <targets...> [CORPUS <dir>] [REPLAY_MAIN <file>])
#
# One fuzz target: a file defining LLVMFuzzerTestOneInput over one parser. With QM_FUZZ=ON (clang) it becomes the
# libFuzzer program <name>, sanitized like everything in that build and listed in fuzz-targets.txt for
# scripts/fuzz.sh. Otherwise it becomes <name>_replay, a unit test that runs the target over its seed corpus
# and fixed mutations of it, so every target builds and runs in every build. A target with a replay driver of its
# own (REPLAY_MAIN) is run by it without arguments instead.
function(qm_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "CORPUS;REPLAY_MAIN" "SOURCES;LIBRARIES")
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  if(QM_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} qm_warnings)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY QM_FUZZ_TARGET_LINES "${name} $<TARGET_FILE:${name}> ${ARG_CORPUS}")
    add_dependencies(qm_fuzz_targets ${name})
  else()
    if(ARG_REPLAY_MAIN)
      add_executable(${name}_replay ${ARG_SOURCES} ${ARG_REPLAY_MAIN})
      add_test(NAME ${name}_replay COMMAND ${name}_replay)
    else()
      # The shared replay driver, compiled once for every target that uses it.
      if(NOT TARGET qm_fuzz_replay_main)
        add_library(qm_fuzz_replay_main STATIC ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
        target_link_libraries(qm_fuzz_replay_main PRIVATE qm_warnings)
      endif()
      add_executable(${name}_replay ${ARG_SOURCES})
      target_link_libraries(${name}_replay PRIVATE qm_fuzz_replay_main)
      add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
    endif()
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBRARIES} qm_warnings)
    target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR})
    set_tests_properties(${name}_replay PROPERTIES LABELS unit)
  endif()
endfunction()

if(QM_FUZZ)
  add_custom_target(qm_fuzz_targets)
endif()

# Called once at the end of the top-level list file: writes "<name> <program> <corpus>" per line.
function(qm_write_fuzz_target_list)
  if(QM_FUZZ)
    get_property(lines GLOBAL PROPERTY QM_FUZZ_TARGET_LINES)
    list(JOIN lines "\n" content)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${content}\n")
  endif()
endfunction()
