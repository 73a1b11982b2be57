# cmake --install into a scratch prefix, then moved elsewhere as a whole: the installed
# pelmora-host still finds its plug-in and simulator and polls, and the man page and the
# docs are there, with every link between the docs working and every file the man page names
# installed.
#   -DBUILD=build tree -DWORK=scratch directory -DPREFIX=the prefix the build was configured
#   with -DEMULATOR=the cross build's emulator
set(prefix ${WORK}/installed)
set(moved ${WORK}/moved)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

# The man page names the configured prefix; what it names there is what was installed.
file(READ ${prefix}/share/man/man1/pelmora-host.1 manual)
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" PREFIX_RE "${PREFIX}")
string(REGEX MATCHALL "\\\\fI${PREFIX_RE}/[^\\]+\\\\fR" named "${manual}")
if(NOT named)
  message(FATAL_ERROR "the man page names no file under ${PREFIX}")
endif()
foreach(path IN LISTS named)
  string(REGEX REPLACE "^\\\\fI${PREFIX_RE}(.*)\\\\fR$" "\\1" path "${path}")
  string(REPLACE "\\-" "-" path "${path}")
  if(NOT EXISTS ${prefix}${path})
    message(FATAL_ERROR "the man page names ${PREFIX}${path}, which is not installed")
  endif()
endforeach()
string(REGEX MATCHALL "\n\\.BR? [^ \n]+ \\(?[0-9]\\)" pages "${manual}")
foreach(page IN LISTS pages)
  string(REGEX REPLACE "^\n\\.BR? ([^ ]+) \\(?([0-9])\\)$" "share/man/man\\2/\\1.\\2" page "${page}")
  string(REPLACE "\\-" "-" page "${page}")
  if(NOT EXISTS ${prefix}/${page})
    message(FATAL_ERROR "the man page refers to ${page}, which is not installed")
  endif()
endforeach()

file(RENAME ${prefix} ${moved})
foreach(f bin/pelmora-host bin/pelmora-upssim lib/pelmora/pelmora.so lib/pelmora/libnorvhost.so
          lib/pelmora/libpelmora-host.so          share/man/man1/pelmora-host.1 share/doc/pelmora/README.md share/doc/pelmora/docs/signals.md
          share/doc/pelmora/docs/live-page.md share/doc/pelmora/docs/live-page.png
          share/doc/pelmora/docs/prometheus/alerts.yml)
  if(NOT EXISTS ${moved}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# Every relative link of the installed docs (README.md's to docs/..., theirs to each other and
# to the picture) leads to an installed file.
file(GLOB_RECURSE documents ${moved}/share/doc/pelmora/*.md)
foreach(document IN LISTS documents)
  file(READ ${document} text)
  get_filename_component(dir ${document} DIRECTORY)
  string(REGEX MATCHALL "\\]\\([^)]+\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\]\\(([^)#]*).*$" "\\1" target "${link}")
    if(target STREQUAL "" OR target MATCHES "^[a-z]+:")
      continue()
    endif()
    if(NOT EXISTS ${dir}/${target})
      file(RELATIVE_PATH shown ${moved} ${document})
      message(FATAL_ERROR "${shown} links to ${target}, which is not installed beside it")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND ${EMULATOR} ${moved}/bin/pelmora-host --cycles 1 --interval 0 --status 0 --quiet
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^{\"AlertArray\":")
  message(FATAL_ERROR "the installed pelmora-host did not poll (${status}): ${err}")
endif()

# The program copied alone, with no install at the configured prefix to fall back on: one line
# that names every place it looked for its library and for the plug-in.
if(NOT EXISTS ${PREFIX}/lib/pelmora/libpelmora-host.so AND NOT EXISTS ${PREFIX}/lib/pelmora/pelmora.so)
  file(MAKE_DIRECTORY ${WORK}/alone)
  file(COPY ${moved}/bin/pelmora-host DESTINATION ${WORK}/alone)
  execute_process(COMMAND ${EMULATOR} ${WORK}/alone/pelmora-host --cycles 1
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines count)
  foreach(place ${WORK}/alone/../lib/libpelmora-host.so ${WORK}/alone/../lib/pelmora/libpelmora-host.so
                ${PREFIX}/lib/pelmora/libpelmora-host.so ${WORK}/alone/../lib/pelmora.so
                ${WORK}/alone/../lib/pelmora/pelmora.so ${PREFIX}/lib/pelmora/pelmora.so)
    string(FIND "${err}" "${place}" found)
    if(found LESS 0)
      message(FATAL_ERROR "the program copied alone does not say it looked at ${place}: ${err}")
    endif()
  endforeach()
  if(NOT status EQUAL 2 OR NOT count EQUAL 1 OR NOT out STREQUAL "")
    message(FATAL_ERROR "the program copied alone: status ${status}, not one line: ${err}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
