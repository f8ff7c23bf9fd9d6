# through_binary.cmake - compresses one input with the built program and
# decompresses the result, through the emulator of a cross build when there is
# one, and checks both against what they must be. Run by CTest as
#   cmake -DBINARY=zundle2 [-DEMULATOR=a|b|c] -DWORK=DIR -DTEXT=abc -DHEX=0300...
#   cmake -DBINARY=zundle2 [-DEMULATOR=a|b|c] -DWORK=DIR -DINPUT=FILE -DGOLDEN=FILE.z
# TEXT and HEX: the input's characters and the compressed file's bytes in hex;
# INPUT and GOLDEN: a corpus file and its reference file. EMULATOR is the
# command before the binary, its words joined by '|'.
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(DEFINED TEXT)
  set(INPUT "${WORK}/input")
  file(WRITE "${INPUT}" "${TEXT}")
endif()

function(run)
  execute_process(COMMAND ${emulator} "${BINARY}" ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zundle2 ${ARGN}: exit ${status}\n${out}${err}")
  endif()
endfunction()

run(c "${INPUT}" "${WORK}/packed.z")
if(DEFINED HEX)
  file(READ "${WORK}/packed.z" got HEX)
  if(NOT got STREQUAL HEX)
    message(FATAL_ERROR "'${TEXT}' compresses to ${got}, not ${HEX}")
  endif()
  set(GOLDEN "${WORK}/packed.z")
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/packed.z" "${GOLDEN}"
    RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${INPUT} compresses differently from ${GOLDEN}")
  endif()
endif()
run(d "${GOLDEN}" "${WORK}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/unpacked" "${INPUT}"
  RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${GOLDEN} decompresses differently from ${INPUT}")
endif()
file(REMOVE_RECURSE "${WORK}")
