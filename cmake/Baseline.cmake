# tq_add_baseline(NAME TAG tag FOLDER core/x NAMESPACE x FILES a.cpp a.hpp ... LIBS ...)
# A library tq_NAME built from the code a tagged commit had, to measure and compare today's code
# against: the FILES of FOLDER as they are at TAG (read with git, never copied into the tree) are
# written into the build folder with their module renamed, namespace tq::NAMESPACE to tq::NAME and
# their includes "FOLDER/..." to "NAME/...", so that the library links beside today's module. The
# other headers they include are today's (the records they take must not have changed since).
# Sets NAME_FOUND; without git or without the tag in this clone (an archive, a shallow clone) the
# library is not made, and what compares against it says so and skips.
function(tq_add_baseline name)
  cmake_parse_arguments(B "" "TAG;FOLDER;NAMESPACE" "FILES;LIBS" ${ARGN})
  set(${name}_FOUND FALSE PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    message(STATUS "${name}: not built, git is not installed")
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --verify --quiet "${B_TAG}^{commit}"
                  OUTPUT_VARIABLE commit RESULT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT found EQUAL 0)
    message(STATUS "${name}: not built, the tag ${B_TAG} is not in this clone")
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/baselines)
  set(sources "")
  foreach(file IN LISTS B_FILES)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} show "${commit}:${B_FOLDER}/${file}"
                    OUTPUT_VARIABLE text RESULT_VARIABLE shown)
    if(NOT shown EQUAL 0)
      message(FATAL_ERROR "${name}: ${B_FOLDER}/${file} is not in ${B_TAG}")
    endif()
    string(REPLACE "\"${B_FOLDER}/" "\"${name}/" text "${text}")
    string(REGEX REPLACE "namespace tq::${B_NAMESPACE}([ \n])" "namespace tq::${name}\\1" text "${text}")
    set(path ${root}/${name}/${file})
    set(old "")
    if(EXISTS ${path})
      file(READ ${path} old)
    endif()
    if(NOT old STREQUAL text)  # an unchanged file keeps its time: nothing is compiled again
      file(WRITE ${path} "${text}")
    endif()
    if(file MATCHES "\\.cpp$")
      list(APPEND sources ${path})
    endif()
  endforeach()
  add_library(tq_${name} STATIC ${sources})
  target_include_directories(tq_${name} PUBLIC ${root})
  target_link_libraries(tq_${name} PUBLIC ${B_LIBS} fmt::fmt)
  set_target_properties(tq_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  string(SUBSTRING "${commit}" 0 12 short)
  string(TOUPPER ${name} macro)
  target_compile_definitions(tq_${name} INTERFACE TQ_HAVE_${macro})
  message(STATUS "${name}: ${B_FOLDER} as of ${B_TAG} (${short})")
  set(${name}_FOUND TRUE PARENT_SCOPE)
endfunction()
