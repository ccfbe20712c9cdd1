# Installs the build into a fresh prefix, checks that each installed header compiles on its own,
# then builds the host program against the installed tree twice, through pkg-config and through
# find_package(OrvexSdk), and runs both with only the prefix on the library path. Each must print
# the library version.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_version program)
  run(${program})
  if(NOT run_output STREQUAL "${VERSION}.0\n")
    message(FATAL_ERROR "${program} printed '${run_output}', expected '${VERSION}.0'")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(libdir "${prefix}/${LIBDIR}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# The header, the real file with its two links, and the package files.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
foreach(file "include/OrvexSdk.h" "include/orvex/ConfigData.h" "${LIBDIR}/libOrvexSdk.so.${VERSION}"
             "${LIBDIR}/pkgconfig/OrvexSdk.pc" "${LIBDIR}/cmake/OrvexSdk/OrvexSdkConfig.cmake"
             "${LIBDIR}/cmake/OrvexSdk/OrvexSdkConfigVersion.cmake")
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(link "libOrvexSdk.so:libOrvexSdk.so.${major}" "libOrvexSdk.so.${major}:libOrvexSdk.so.${VERSION}")
  string(REPLACE ":" ";" pair "${link}")
  list(GET pair 0 name)
  list(GET pair 1 target)
  file(READ_SYMLINK "${libdir}/${name}" points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${name} points to '${points_to}', expected '${target}'")
  endif()
endforeach()
run(${READELF} -d "${libdir}/libOrvexSdk.so.${VERSION}")
if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[libOrvexSdk\\.so\\.${major}\\]")
  message(FATAL_ERROR "unexpected SONAME:\n${run_output}")
endif()

set(ENV{LD_LIBRARY_PATH} "${libdir}")
separate_arguments(host_flags UNIX_COMMAND "${HOST_FLAGS}")

# Each installed header compiles on its own with only the prefix on the include path, so none
# leans on another being included first or reaches for a header that is not installed.
file(GLOB headers RELATIVE "${prefix}/include" "${prefix}/include/*.h" "${prefix}/include/orvex/*.h")
foreach(header IN LISTS headers)
  string(MAKE_C_IDENTIFIER "${header}" unit)
  file(WRITE "${WORK_DIR}/headers/${unit}.cpp" "#include <${header}>\n#include <${header}>\n")
  run(${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror "-I${prefix}/include"
      "${WORK_DIR}/headers/${unit}.cpp")
endforeach()

# Through pkg-config, as a Makefile would.
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
run(pkg-config --cflags --libs OrvexSdk)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(${CXX} ${host_flags} "${HOST_SOURCE_DIR}/main.cpp" -o "${WORK_DIR}/host-pkgconfig" ${pc_flags})
expect_version("${WORK_DIR}/host-pkgconfig")

# Through the CMake package and its imported target.
run(${CMAKE_COMMAND} -S "${HOST_SOURCE_DIR}" -B "${WORK_DIR}/host-cmake" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/host-cmake")
expect_version("${WORK_DIR}/host-cmake/orvex_host")
message(STATUS "installed package works through pkg-config and find_package")
