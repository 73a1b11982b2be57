# Fails when docs/signals.md is not what `pelmora-host signals` prints now.
execute_process(COMMAND ${HOST} signals OUTPUT_VARIABLE generated RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pelmora-host signals failed (${status})")
endif()
if(NOT EXISTS ${DOC})
  message(FATAL_ERROR "${DOC} is missing; generate it with: build/bin/pelmora-host signals > docs/signals.md")
endif()
file(READ ${DOC} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${DOC} is out of date with the signal tables; regenerate it with: "
                      "build/bin/pelmora-host signals > docs/signals.md")
endif()
