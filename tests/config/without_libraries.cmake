# The source tree on a machine with the compiler alone: every optional library hidden, it
# configures, says in one line each what it leaves out, builds the programs and the tools
# without a warning, and the watch says why it has no page.
#   cmake -DSOURCE=<tree> -DBINARY=<folder> -DCOMPILER=<c++> -P without_libraries.cmake

foreach(package nlohmann_json PkgConfig GTest benchmark LibXml2)
  list(APPEND hidden -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} ${hidden} --no-warn-unused-cli
    -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "configuring failed:\n${said}")
endif()
foreach(line
    "Left out: the watch's page (Debian: pkg-config libcpp-httplib-dev nlohmann-json3-dev)"
    "Left out: the stress summary as JSON (Debian: nlohmann-json3-dev)"
    "Left out: symposium-bench (Debian: libbenchmark-dev)"
    "Left out: the tests (Debian: libgtest-dev)"
    "Left out: the lab's code lines (Debian: pkg-config libdw-dev)")
  string(FIND "${said}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "configuring did not say \"${line}\":\n${said}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j 4
  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "the build failed:\n${said}")
endif()
string(FIND "${said}" "warning:" at)
if(NOT at LESS 0)
  message(FATAL_ERROR "the build warned:\n${said}")
endif()
foreach(program symposium-plain symposium-starve symposium-atomic symposium-watch
    symposium-stress symposium-handover symposium-lab)
  if(NOT EXISTS ${BINARY}/${program})
    message(FATAL_ERROR "${program} was not built")
  endif()
endforeach()

execute_process(COMMAND ${BINARY}/symposium-watch --http 0 --table ${BINARY}/no-table
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said TIMEOUT 10)
string(FIND "${said}" "libcpp-httplib-dev und nlohmann-json3-dev" at)
if(NOT status EQUAL 1 OR at LESS 0)
  message(FATAL_ERROR "symposium-watch --http without its page: status ${status}:\n${said}")
endif()
file(REMOVE_RECURSE ${BINARY})
