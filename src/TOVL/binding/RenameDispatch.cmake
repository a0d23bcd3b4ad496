# Run after soapcpp2 on a service unit: cmake -DPREFIX=<p> -DFILES=<f1;f2;...> -P RenameDispatch.cmake
#
# soapcpp2 gives a unit's global dispatch routines the fixed names soap_getelement, soap_putelement,
# ... whatever its file prefix is, and numbers its types 1 upward. The envelope unit of the same
# library keeps those names and numbers, so the service unit's routines are renamed to <p>_getelement
# and so on, and its type numbers are negated: both units then share one context without a clash.

if(NOT PREFIX OR NOT FILES)
  message(FATAL_ERROR "RenameDispatch.cmake needs PREFIX and FILES")
endif()

set(routines "getelement|putelement|markelement|ignore_element|getindependent|putindependent|dupelement|delelement")
foreach(file IN LISTS FILES)
  file(READ "${file}" text)
  # Twice, so that two names separated by a single character are both renamed.
  foreach(pass 1 2)
    string(REGEX REPLACE "([^A-Za-z0-9_])soap_(${routines})([^A-Za-z0-9_])" "\\1${PREFIX}_\\2\\3" text "${text}")
  endforeach()
  string(REGEX REPLACE "\n(#define SOAP_TYPE_[A-Za-z0-9_]+) \\(([0-9]+)\\)" "\n\\1 (-\\2)" text "${text}")
  file(WRITE "${file}" "${text}")
endforeach()
