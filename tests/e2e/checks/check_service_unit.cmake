# The service unit as cmake --install leaves it: systemd-analyze verify finds nothing to say
# of it (its program and the man page it names are there), and systemd-analyze security
# rates its sandbox at the exposure the README states.
#   -DBUILD=build tree -DWORK=scratch directory -DBINDIR=the configured program directory
#   -DCONFIG=the configured config file -DPREFIX=the configured prefix
#   -DUNITDIR=the unit's directory under the prefix -DANALYZE=systemd-analyze -DREADME=README.md
if(NOT ANALYZE)
  message(FATAL_ERROR "systemd-analyze not found: the service unit cannot be checked (scripts/setup installs systemd)")
endif()
set(prefix ${WORK}/installed)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(unit ${prefix}/${UNITDIR}/pelmora-host.service)
if(NOT EXISTS ${unit})
  message(FATAL_ERROR "not installed: ${UNITDIR}/pelmora-host.service")
endif()

# It names the program where the configured prefix puts it; here, where this install put it.
file(READ ${unit} text)
string(FIND "${text}" "ExecStart=${BINDIR}/pelmora-host " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the unit does not start ${BINDIR}/pelmora-host")
endif()
string(REPLACE "ExecStart=${BINDIR}/" "ExecStart=${prefix}/bin/" text "${text}")

# It reads the config file that the install put there, with the example beside it.
string(FIND "${text}" " --config ${CONFIG} " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the unit does not read ${CONFIG}")
endif()
string(FIND "${CONFIG}" "${PREFIX}/" under_prefix)
if(under_prefix EQUAL 0)
  string(REPLACE "${PREFIX}/" "${prefix}/" installed_config "${CONFIG}")
  foreach(file ${installed_config} ${installed_config}.example)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endif()
file(WRITE ${WORK}/pelmora-host.service "${text}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${prefix}/share/man
                        ${ANALYZE} verify ${WORK}/pelmora-host.service
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (${status}):\n${out}${err}")
endif()

execute_process(COMMAND ${ANALYZE} security --offline=yes ${WORK}/pelmora-host.service
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT out MATCHES "Overall exposure level for pelmora-host.service: ([0-9.]+) ([A-Z]+)")
  message(FATAL_ERROR "systemd-analyze security gave no exposure (${status}):\n${out}${err}")
endif()
set(figure ${CMAKE_MATCH_1})
message(STATUS "exposure ${figure} ${CMAKE_MATCH_2}")
file(READ ${README} readme)
string(FIND "${readme}" "rates the unit's exposure at ${figure}" said)
if(said EQUAL -1)
  message(FATAL_ERROR "README.md does not give the exposure systemd-analyze security rates: ${figure}\n${out}")
endif()
