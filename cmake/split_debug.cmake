# Installed binaries are stripped, their debug data kept in a file of their
# own beside them: <file>.debug, which the stripped file names in its
# .gnu_debuglink section (with a checksum), where GDB looks for it. The build
# tree keeps its binaries whole.
#
# The stripping runs on the installed copy, after CMake has set its RPATH, and
# only while that copy still has its debug data: an install that finds the
# file up to date leaves both files alone.
function(wavefft_install_split_debug target)
  if(NOT CMAKE_OBJCOPY)
    message(STATUS "${target}: installed with its debug data (no objcopy)")
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" OR (type STREQUAL "SHARED_LIBRARY" AND WIN32))
    set(dir ${CMAKE_INSTALL_BINDIR})
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(dir ${CMAKE_INSTALL_LIBDIR})
  else()
    # A static archive's objects go into the host, whose own build decides
    # what of their debug data it keeps.
    return()
  endif()
  install(CODE "
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND \"${CMAKE_OBJDUMP}\" -h \"\${file}\"
      OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND sections MATCHES \"[ \\t]\\\\.debug_info[ \\t]\")
      message(STATUS \"Splitting the debug data: \${file}.debug\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${file}\" \"\${file}.debug\"
        COMMAND_ERROR_IS_FATAL ANY)
      file(CHMOD \"\${file}.debug\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-unneeded
                              \"--add-gnu-debuglink=\${file}.debug\" \"\${file}\"
        COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${file}.debug\")
    endif()")
endfunction()
