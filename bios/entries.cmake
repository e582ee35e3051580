# Lists the BIOS's functions from its ELF symbols, writes the descriptor a
# BIOS module builder reads (one "option value" line per recompiler
# option) and runs the recompiler over the image: OUT gets the tables with
# the empty game image, OUT/core the tables alone (the code is the same).
#
# Inputs: NM, ELF, ROM, OUT, DESC, RECOMPILER, SHELL (phys:size:romoff),
# SHELL_RAM (the shell's RAM address, hex), DELIVER_EVENT_RET (hex).
execute_process(COMMAND ${NM} --defined-only ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ELF}")
endif()
math(EXPR shell_lo "0x${SHELL_RAM}")
string(REPLACE ":" ";" shell_parts "${SHELL}")
list(GET shell_parts 1 shell_size)
math(EXPR shell_hi "${shell_lo} + 0x${shell_size}")
string(REPLACE "\n" ";" lines "${symbols}")
set(entries)
foreach(line ${lines})
  if(NOT line MATCHES "^([0-9a-fA-F]+) [Tt] ")
    continue()
  endif()
  # MIPS32 addresses may come sign-extended to 64 bits: the low 32 count.
  string(LENGTH "${CMAKE_MATCH_1}" n)
  math(EXPR start "${n} - 8")
  string(SUBSTRING "${CMAKE_MATCH_1}" ${start} 8 addr)
  string(TOUPPER "${addr}" addr)
  math(EXPR a "0x${addr}")
  # Functions of the ROM's code part, and the shell's in its RAM window.
  if((a GREATER_EQUAL 0xBFC00000 AND a LESS 0xBFC70000) OR (a GREATER_EQUAL shell_lo AND a LESS shell_hi))
    list(APPEND entries ${addr})
  endif()
endforeach()
list(REMOVE_DUPLICATES entries)
list(SORT entries)
if(NOT entries)
  message(FATAL_ERROR "no function symbols found in ${ELF}")
endif()
set(args)
set(desc "# The BIOS's entries, windows and anchors for the recompiler.\n")
foreach(e ${entries})
  list(APPEND args --entry ${e})
  string(APPEND desc "entry ${e}\n")
endforeach()
list(APPEND args --shell ${SHELL} --deliver-event-ret ${DELIVER_EVENT_RET})
string(APPEND desc "shell ${SHELL}\ndeliver-event-ret ${DELIVER_EVENT_RET}\n")
file(WRITE ${DESC}.tmp "${desc}")
file(RENAME ${DESC}.tmp ${DESC})
# Once with the empty game and overlay tables (the program on its own),
# once with the empty overlay tables alone (a program that links a compiled
# game as well).
execute_process(COMMAND ${RECOMPILER} bios ${ROM} ${OUT} ${args} --id VELKARION RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the recompiler failed on ${ROM}")
endif()
execute_process(COMMAND ${RECOMPILER} bios ${ROM} ${OUT}/core ${args} --id VELKARION --no-empty-game --empty-overlays
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the recompiler failed on ${ROM}")
endif()
