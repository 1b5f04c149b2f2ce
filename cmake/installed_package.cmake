# Installs the build BUILD_DIR into WORK_DIR/prefix and uses the installed copy
# as a user would: checks the list of installed files and that the binaries
# among them are stripped, with their debug data in a file beside them, builds
# the C examples with pkg-config (the command the README shows) and with
# find_package, runs them, and runs the Python example on the installed module,
# which must find the installed library without WAVEFFT_LIBRARY, and numpy_fft
# through the installed extension module PYTHON_EXTENSION (if the build made one).
#
# SHARED and TOOLS say how the build was configured (BUILD_SHARED_LIBS,
# WAVEFFT_BUILD_TOOLS): a static build installs libwavefft.a and no Python
# module, a build without the tool neither the tool nor its sample, for which
# the test then makes a file of its own.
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
  include/wavefft.h
  ${LIBDIR}/cmake/wavefft/wavefftConfig.cmake
  ${LIBDIR}/cmake/wavefft/wavefftConfigVersion.cmake
  ${LIBDIR}/cmake/wavefft/wavefftTargets.cmake
  ${LIBDIR}/pkgconfig/wavefft.pc
  ${DOCDIR}/LICENSE
  share/wavefft/vba/wavefft.bas)
set(stripped "")
if(SHARED)
  list(APPEND expected ${LIBDIR}/libwavefft.so ${LIBDIR}/libwavefft.so.1 ${LIBDIR}/libwavefft.so.${VERSION}
                       ${LIBDIR}/libwavefft.so.${VERSION}.debug
                       ${PYTHONDIR}/wavefft/__init__.py ${PYTHONDIR}/wavefft/batch.py ${PYTHONDIR}/wavefft/numpy_fft.py ${PYTHONDIR}/wavefft/py.typed)
  if(PYTHON_EXTENSION)
    list(APPEND expected ${PYTHONDIR}/wavefft/${PYTHON_EXTENSION})
  endif()
  list(APPEND stripped ${LIBDIR}/libwavefft.so.${VERSION})
else()
  list(APPEND expected ${LIBDIR}/libwavefft.a)
endif()
if(TOOLS)
  list(APPEND expected bin/wavefft-spectrum bin/wavefft-spectrum.debug share/wavefft/sample.wav)
  list(APPEND stripped bin/wavefft-spectrum)
endif()
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# Each stripped binary: no debug sections left, a .gnu_debuglink naming its
# .debug file, which holds them.
function(sections file)
  run(objdump -h ${file})
  set(output "${output}" PARENT_SCOPE)
endfunction()
foreach(binary IN LISTS stripped)
  get_filename_component(name ${binary} NAME)
  sections(${prefix}/${binary})
  if(output MATCHES "[ \t]\\.debug_info[ \t]" OR NOT output MATCHES "[ \t]\\.gnu_debuglink[ \t]")
    message(FATAL_ERROR "${binary}: not stripped with a debug link:\n${output}")
  endif()
  run(objcopy --dump-section .gnu_debuglink=${WORK_DIR}/debuglink ${prefix}/${binary} ${WORK_DIR}/scratch)
  file(STRINGS ${WORK_DIR}/debuglink link LIMIT_COUNT 1)
  if(NOT link STREQUAL "${name}.debug")
    message(FATAL_ERROR "${binary}: its debug link names \"${link}\"")
  endif()
  sections(${prefix}/${binary}.debug)
  expect_in(".debug_info" "${binary}.debug")
endforeach()

set(examples ${SOURCE_DIR}/examples)
set(pc_dir ${prefix}/${LIBDIR}/pkgconfig)
set(sample ${prefix}/share/wavefft/sample.wav)
if(NOT TOOLS)
  set(sample ${WORK_DIR}/sample.wav)
  run(${PYTHON} ${SOURCE_DIR}/tools/make_wave.py ${sample} --rate 44100 --bits 16 --channels 2
      --seconds 1 --tone 440:-6)
endif()
# A static library's own dependencies come with --static, from Libs.private.
set(pkg_config_libs --libs)
if(NOT SHARED)
  set(pkg_config_libs "--static --libs")
endif()

# pkg-config, told to look only at the installed copy; the RPATH makes the
# programs load the library from the prefix.
file(MAKE_DIRECTORY ${WORK_DIR}/pkgconfig)
foreach(example fft_roundtrip read_wave)
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} PKG_CONFIG_LIBDIR=${pc_dir}
      sh -c "${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${examples}/${example}.c \
$(pkg-config --cflags ${pkg_config_libs} wavefft) -Wl,-rpath,$(pkg-config --variable=libdir wavefft) -lm \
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
if(NOT SHARED)
  return()
endif()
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
