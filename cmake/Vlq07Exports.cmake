# What a deliverable exports: only its entry points. Each deliverable (a shared library or a
# plug-in) links with a linker version script that names its entry points as global (C++
# signatures in an extern "C++" block) and makes every other symbol local, and compiles with hidden
# visibility, as do the static libraries it links, so that no std:: instantiation or unique symbol
# of it is exported and it can be unloaded. The entry points carry VLQ07_EXPORT (src/inc/
# Vlq07Export.h). vlq07_check_exports adds a test that the deliverable exports exactly its list.
#
# This file also runs as a script (cmake -P) for that test.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DFILE=<module> -DNM=<nm> -DEXPECTED_FILE=<file of names, one a line>: the defined dynamic
  # symbols of the module, demangled, must be the expected names.
  file(STRINGS ${EXPECTED_FILE} EXPECTED)
  execute_process(COMMAND ${NM} -D --defined-only -C ${FILE} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} failed on ${FILE}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(exported)
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; names may contain blanks (C++ signatures).
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT exported)
  list(SORT EXPECTED)
  if(NOT exported STREQUAL EXPECTED)
    set(extra ${exported})
    list(REMOVE_ITEM extra ${EXPECTED})
    set(missing ${EXPECTED})
    if(exported)
      list(REMOVE_ITEM missing ${exported})
    endif()
    message(FATAL_ERROR "${FILE} exports other symbols than its entry points.\n"
                        "Not expected: ${extra}\nMissing: ${missing}")
  endif()
  message(STATUS "${FILE} exports exactly: ${exported}")
  return()
endif()

set(VLQ07_EXPORTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
find_program(VLQ07_NM nm REQUIRED)

# vlq07_exports(<target> [C <names...>] [CXX <signatures...>] [VISIBLE <static libraries...>])
# Links <target> with a version script of its entry points: C names as they are, C++ entry points
# by their signatures as nm -C prints them ("GetPrintJob(char*, ...)"). <target> and every static
# library it links (directly or through other static libraries) compile with hidden visibility,
# except the VISIBLE ones, whose symbols a shared library below the deliverable looks up by name.
function(vlq07_exports target)
  cmake_parse_arguments(A "" "" "C;CXX;VISIBLE" ${ARGN})
  set(script "{\n  global:\n")
  foreach(name IN LISTS A_C)
    string(APPEND script "    ${name};\n")
  endforeach()
  if(A_CXX)
    string(APPEND script "    extern \"C++\" {\n")
    foreach(signature IN LISTS A_CXX)
      string(APPEND script "      \"${signature}\";\n")
    endforeach()
    string(APPEND script "    };\n")
  endif()
  string(APPEND script "  local:\n    *;\n};\n")
  # A module that exports nothing yet (its entry points come later) hides everything.
  if(NOT A_C AND NOT A_CXX)
    set(script "{\n  local:\n    *;\n};\n")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}.version)
  file(CONFIGURE OUTPUT ${file} CONTENT "${script}" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${file}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The static libraries are known once every folder has been read (the deferred call's arguments
  # are written out here, as it would read variables only when it runs).
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vlq07_hide_static_libraries [[${target}]] ${A_VISIBLE})")
endfunction()

# _vlq07_hide_static_libraries(<target> [<static libraries to leave visible>...])
function(_vlq07_hide_static_libraries target)
  set(visible ${ARGN})
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS links interface)
      if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
        set(item ${CMAKE_MATCH_1})
      endif()
      if(NOT TARGET ${item} OR item IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${item})
      get_target_property(type ${item} TYPE)
      get_target_property(imported ${item} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        if(NOT item IN_LIST visible)
          set_target_properties(${item} PROPERTIES
            C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
        endif()
        list(APPEND pending ${item})
      endif()
    endforeach()
  endwhile()
endfunction()

# vlq07_check_exports(<target> [C <names...>] [CXX <signatures...>])
# A test, <target>.ExportsOnlyItsEntryPoints, that the module's defined dynamic symbols are exactly
# these.
function(vlq07_check_exports target)
  cmake_parse_arguments(A "" "" "C;CXX" ${ARGN})
  set(expected)
  foreach(name IN LISTS A_C A_CXX)
    string(APPEND expected "${name}\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  file(CONFIGURE OUTPUT ${file} CONTENT "${expected}" @ONLY)
  add_test(NAME ${target}.ExportsOnlyItsEntryPoints
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DNM=${VLQ07_NM} -DEXPECTED_FILE=${file}
            -P ${VLQ07_EXPORTS_SCRIPT})
endfunction()
