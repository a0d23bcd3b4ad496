# cmake -DINF=<file> -DPROGRAMS=<names separated by commas> -P ListBuiltPrograms.cmake
# Lists the built programs in the medium's INF: each line "; + <program>..." of the INF becomes
# "<program>...".
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
file(READ ${INF} text)
foreach(program IN LISTS PROGRAMS)
  string(REPLACE "; + ${program}" "${program}" text "${text}")
endforeach()
file(WRITE ${INF} "${text}")
