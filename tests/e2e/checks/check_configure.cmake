# Configuring without the live page's npm packages stops at once and says what is missing and
# how to get it (it was a make error about a missing file, half-way through the build).
#   -DSOURCE=the source tree -DWORK=scratch directory
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DPELMORA_WEB_PACKAGES=${WORK}/no-packages
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK})
if(status EQUAL 0)
  message(FATAL_ERROR "configured without the page's npm packages")
endif()
# CMake folds the message's lines: one space between words.
string(REGEX REPLACE "[ \n]+" " " err "${err}")
foreach(said "no-packages/uplot/dist/uPlot.iife.min.js is missing" "Run scripts/setup" "npm ci in host/web/assets")
  string(FIND "${err}" "${said}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configure did not say \"${said}\":\n${err}")
  endif()
endforeach()
