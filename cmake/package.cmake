# The installed package: find_package(wavefft) gives the imported target
# wavefft::wavefft, and pkg-config knows "wavefft". Included from the top-level
# CMakeLists.txt after src/, whose install(TARGETS ... EXPORT wavefftTargets)
# this completes.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The same name inside this build, for projects that add wavefft as a subdirectory.
add_library(wavefft::wavefft ALIAS wavefft)

set(WAVEFFT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wavefft)
install(EXPORT wavefftTargets
  NAMESPACE wavefft::
  FILE wavefftTargets.cmake
  DESTINATION ${WAVEFFT_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wavefftConfig.cmake.in
  ${PROJECT_BINARY_DIR}/wavefftConfig.cmake
  INSTALL_DESTINATION ${WAVEFFT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wavefftConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/wavefftConfig.cmake
  ${PROJECT_BINARY_DIR}/wavefftConfigVersion.cmake
  DESTINATION ${WAVEFFT_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so that the
# package works wherever "cmake --install --prefix" put it.
set(WAVEFFT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH WAVEFFT_PC_TO_PREFIX /prefix/${WAVEFFT_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" WAVEFFT_PC_TO_PREFIX "${WAVEFFT_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wavefft.pc.in ${PROJECT_BINARY_DIR}/wavefft.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/wavefft.pc DESTINATION ${WAVEFFT_PC_DIR})

# The licence goes with every installed copy.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The build installed into a scratch prefix: the files it holds, the C examples
# built against it through pkg-config and through the CMake package and run,
# and the Python module imported from its site folder. Not in sanitizer builds,
# whose library needs the sanitizer's flags in the examples too.
#
# library_only_shared and library_only_static: the same for a build of its own
# without the tool, configured with every lookup of the tool's dependencies
# disabled, as a shared and as a static library.
if(WAVEFFT_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT WAVEFFT_SANITIZE)
  set(wavefft_package_args
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DGENERATOR=${CMAKE_GENERATOR}
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DPYTHON=${WAVEFFT_PYTHON}
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DPYTHONDIR=${WAVEFFT_INSTALL_PYTHONDIR}
    -DPYTHON_EXTENSION=${WAVEFFT_PYTHON_EXTENSION}
    -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
    -DVERSION=${PROJECT_VERSION})
  add_test(NAME installed_package
    COMMAND ${CMAKE_COMMAND} ${wavefft_package_args}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DWORK_DIR=${PROJECT_BINARY_DIR}/installed_package
      -DSHARED=${BUILD_SHARED_LIBS} -DTOOLS=${WAVEFFT_BUILD_TOOLS}
      -P ${CMAKE_CURRENT_LIST_DIR}/installed_package.cmake)
  foreach(kind shared static)
    if(kind STREQUAL "shared")
      set(shared ON)
    else()
      set(shared OFF)
    endif()
    add_test(NAME library_only_${kind}
      COMMAND ${CMAKE_COMMAND} ${wavefft_package_args}
        -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
        -DWORK_DIR=${PROJECT_BINARY_DIR}/library_only_${kind}
        -DSHARED=${shared}
        -P ${CMAKE_CURRENT_LIST_DIR}/library_only.cmake)
    # Each builds the library anew on two jobs.
    set_tests_properties(library_only_${kind} PROPERTIES TIMEOUT 900 PROCESSORS 2)
  endforeach()
endif()
