# Installs the build BUILD_DIR into WORK_DIR/prefix and uses the installed copy
# as a user would: checks the list of installed files, builds the C examples
# with pkg-config (the command the README shows) and with find_package, runs
# them, and runs the Python example on the installed module, which must find
# the installed library without WAVEFFT_LIBRARY, and numpy_fft through the
# installed extension module PYTHON_EXTENSION (if the build made one).
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${rc}):\n${out}")
  endif()
  message(STATUS "${out}")
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_in text what)
  string(FIND "${output}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: expected \"${text}\" in:\n${output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Every installed file, as the README lists them.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
list(FILTER installed EXCLUDE REGEX "^${LIBDIR}/cmake/wavefft/wavefftTargets-[a-z]+\\.cmake$")
set(expected
  bin/wavefft-spectrum
  include/wavefft.h
  ${LIBDIR}/cmake/wavefft/wavefftConfig.cmake
  ${LIBDIR}/cmake/wavefft/wavefftConfigVersion.cmake
  ${LIBDIR}/cmake/wavefft/wavefftTargets.cmake
  ${LIBDIR}/libwavefft.so
  ${LIBDIR}/libwavefft.so.1
  ${LIBDIR}/libwavefft.so.${VERSION}
  ${LIBDIR}/pkgconfig/wavefft.pc
  ${PYTHONDIR}/wavefft/__init__.py
  ${PYTHONDIR}/wavefft/numpy_fft.py
  ${PYTHONDIR}/wavefft/py.typed
  ${DOCDIR}/LICENSE
  share/wavefft/sample.wav
  share/wavefft/vba/wavefft.bas)
if(PYTHON_EXTENSION)
  list(APPEND expected ${PYTHONDIR}/wavefft/${PYTHON_EXTENSION})
endif()
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

set(examples ${SOURCE_DIR}/examples)
set(pc_dir ${prefix}/${LIBDIR}/pkgconfig)
set(sample ${prefix}/share/wavefft/sample.wav)

# pkg-config, told to look only at the installed copy; the RPATH makes the
# programs load the library from the prefix.
file(MAKE_DIRECTORY ${WORK_DIR}/pkgconfig)
foreach(example fft_roundtrip read_wave)
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} PKG_CONFIG_LIBDIR=${pc_dir}
      sh -c "${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${examples}/${example}.c \
$(pkg-config --cflags --libs wavefft) -Wl,-rpath,$(pkg-config --variable=libdir wavefft) -lm \
-o ${WORK_DIR}/pkgconfig/${example}")
endforeach()

# find_package, with no other package path than the prefix.
run(${CMAKE_COMMAND} -S ${examples} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=-Wall -Wextra -pedantic -Werror"
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt package_dir REGEX "^wavefft_DIR:")
if(NOT package_dir STREQUAL "wavefft_DIR:PATH=${prefix}/${LIBDIR}/cmake/wavefft")
  message(FATAL_ERROR "the CMake package came from elsewhere: ${package_dir}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

foreach(dir pkgconfig build)
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/${dir}/fft_roundtrip)
  expect_in("round trip: the cosine again" "fft_roundtrip of ${dir}/")
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/${dir}/read_wave ${sample})
  expect_in("2 channel(s), 44100 Hz, 16 bits" "read_wave of ${dir}/")
endforeach()

# The Python module from the prefix's site folder, with the library beside it.
set(python_env ${CMAKE_COMMAND} -E env --unset=WAVEFFT_LIBRARY --unset=LD_LIBRARY_PATH
    PYTHONPATH=${prefix}/${PYTHONDIR} PYTHONDONTWRITEBYTECODE=1)
run(${python_env} ${PYTHON} -c "print(__import__('wavefft').library._name)")
expect_in("${prefix}/${LIBDIR}/libwavefft.so.1" "the installed module's library")
run(${python_env} ${PYTHON} ${examples}/python_example.py)
expect_in("peak at bin 128: 1000.0 Hz" "the Python example")
if(PYTHON_EXTENSION)
  run(${python_env} ${PYTHON} -c "print(__import__('wavefft.numpy_fft').numpy_fft.fft(__import__('numpy').ones(8))[0])")
  expect_in("(8+0j)" "numpy_fft of the installed package")
endif()
