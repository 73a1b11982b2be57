# cmake --install into a scratch prefix, then moved elsewhere as a whole: the installed
# pelmora-host still finds its plug-in and simulator and polls, and the man page and the
# docs are there.
set(prefix ${WORK}/installed)
set(moved ${WORK}/moved)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
file(RENAME ${prefix} ${moved})
foreach(f bin/pelmora-host bin/pelmora-upssim lib/pelmora/pelmora.so lib/pelmora/libnorvhost.so
          share/man/man1/pelmora-host.1 share/doc/pelmora/README.md share/doc/pelmora/signals.md)
  if(NOT EXISTS ${moved}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} ${moved}/bin/pelmora-host --cycles 1 --interval 0 --status 0 --quiet
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^{\"AlertArray\":")
  message(FATAL_ERROR "the installed pelmora-host did not poll (${status}): ${err}")
endif()
file(READ ${moved}/share/man/man1/pelmora-host.1 manual)
if(NOT manual MATCHES "--deadline" OR NOT manual MATCHES "\\.SS read")
  message(FATAL_ERROR "the man page lacks the options or the commands")
endif()
file(REMOVE_RECURSE ${WORK})
