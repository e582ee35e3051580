# The runner's picture output from the command line, in a fresh working
# directory that is removed afterwards: --png writes the displayed picture at
# scale 4, the golden picture of the same program without widescreen (same
# size and pixels, compared by PNG_SAME), and no wide picture; a bad scale is
# refused with the usage line.
#   cmake -DRUNNER=<runner> -DPNG_SAME=<velk_png_same> -DPROGRAM=<exe> -DGOLDEN=<png> -DWORK=<dir>
#         -P runner_png.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${RUNNER}" "${PROGRAM}" --png shot WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
execute_process(COMMAND "${PNG_SAME}" "${WORK}/shot_display.png" "${GOLDEN}" ERROR_VARIABLE same_err
                RESULT_VARIABLE same)
set(wide_written FALSE)
if(EXISTS "${WORK}/shot_wide.png")
  set(wide_written TRUE)
endif()
execute_process(COMMAND "${RUNNER}" "${PROGRAM}" --png shot --scale 9 WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE bad_out ERROR_VARIABLE bad_err RESULT_VARIABLE bad_rc)
file(REMOVE_RECURSE "${WORK}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}\n${out}${err}")
endif()
if(NOT same EQUAL 0)
  message(FATAL_ERROR "shot_display.png differs from ${GOLDEN}: ${same_err}")
endif()
if(wide_written)
  message(FATAL_ERROR "a wide picture was written without native-wide widescreen")
endif()
if(NOT bad_rc EQUAL 2 OR NOT bad_err MATCHES "usage: velk_guest_run")
  message(FATAL_ERROR "--scale 9: exit ${bad_rc}, expected 2 with the usage line\n${bad_out}${bad_err}")
endif()
