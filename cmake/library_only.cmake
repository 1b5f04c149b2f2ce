# Configures, builds and installs wavefft from SOURCE_DIR with the tool left
# out (WAVEFFT_BUILD_TOOLS=OFF) in WORK_DIR/build, as a machine without any of
# the tool's dependencies would: every package the tool looks up disabled and
# pkg-config finding no module at all. Then installed_package.cmake checks the
# install, which must hold no tool. SHARED is BUILD_SHARED_LIBS of that build;
# the other variables go on to installed_package.cmake.
cmake_minimum_required(VERSION 3.20)

set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-pkgconfig)
set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${WORK_DIR}/no-pkgconfig
        PKG_CONFIG_LIBDIR=${WORK_DIR}/no-pkgconfig)
foreach(step configure build)
  if(step STREQUAL "configure")
    set(command ${env} ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=${SHARED}
        -DWAVEFFT_BUILD_TOOLS=OFF -DWAVEFFT_BUILD_TESTS=OFF
        -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
  else()
    set(command ${CMAKE_COMMAND} --build ${build} -j 2)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the library-only build's ${step} failed (${rc}):\n${out}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${build} -DWORK_DIR=${WORK_DIR}/installed
    -DSOURCE_DIR=${SOURCE_DIR} -DGENERATOR=${GENERATOR} -DC_COMPILER=${C_COMPILER}
    -DPYTHON=${PYTHON} -DLIBDIR=${LIBDIR} -DPYTHONDIR=${PYTHONDIR} -DPYTHON_EXTENSION=${PYTHON_EXTENSION}
    -DDOCDIR=${DOCDIR}
    -DVERSION=${VERSION} -DSHARED=${SHARED} -DTOOLS=OFF
    -P ${CMAKE_CURRENT_LIST_DIR}/installed_package.cmake
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the library-only install failed its checks")
endif()
