# Build-time check of a bundled archiver: it runs and its banner names a version
# ("7-Zip (z) 26.03 (x64) : ..."). Run as cmake -DEXE=<file> [-DEMULATOR=<runner|arg...>] -P.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${EXE} i
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
string(REGEX MATCH "7-Zip[^\n0-9]*([0-9]+\\.[0-9]+)" banner "${out}")
if(NOT rc EQUAL 0 OR NOT banner)
  string(SUBSTRING "${out}${err}" 0 400 said)
  message(FATAL_ERROR "The bundled 7-Zip does not work: ${EXE} exited with '${rc}' and named "
                      "no version. It said: ${said}\nRun scripts/setup to reinstall bundle/.")
endif()
message(STATUS "Bundled engine: 7-Zip ${CMAKE_MATCH_1} (${EXE})")
