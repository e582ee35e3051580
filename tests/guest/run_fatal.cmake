# Runs a guest program that must end in a fatal stop, in a fresh working
# directory that is removed afterwards. Passes when the runner exits with 1,
# its output matches OUTPUT and the exit report's reason matches REASON.
#   cmake -DRUNNER=<runner> -DPROGRAM=<exe> -DWORK=<dir> -DOUTPUT=<regex> -DREASON=<regex> -P run_fatal.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${RUNNER}" "${PROGRAM}" WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(report "")
if(EXISTS "${WORK}/psx_last_run_report.json")
  file(READ "${WORK}/psx_last_run_report.json" report)
endif()
file(REMOVE_RECURSE "${WORK}")
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${OUTPUT}")
  message(FATAL_ERROR "output does not match '${OUTPUT}':\n${out}${err}")
endif()
if(NOT report MATCHES "\"reason\": \"${REASON}\"")
  message(FATAL_ERROR "report reason does not match '${REASON}':\n${report}")
endif()
