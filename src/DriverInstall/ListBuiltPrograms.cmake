# cmake -DINF=<file> -DPROGRAMS=<names> -P ListBuiltPrograms.cmake
# Lists the built programs in the medium's INF: each line "; + <program>..." of the INF becomes
# "<program>...".
file(READ ${INF} text)
foreach(program IN LISTS PROGRAMS)
  string(REPLACE "; + ${program}" "${program}" text "${text}")
endforeach()
file(WRITE ${INF} "${text}")
