# Resources of our modules: every shared library and program of the product carries a version
# block (file and product version from the project's version), and may carry strings and bitmaps,
# in its ".vlq07_rsrc" section (see platform/resources/ResourceFormat.h). The resource compiler
# vlq07rc (platform/resources) turns them into a generated source file of the module.

# vlq07_add_resources(<target> [RESOURCES <file.json>] [DESCRIPTION <text>] [MODULE_NAME <name>])
# Adds the version block, and the resources the JSON file describes, to a shared library or
# program. MODULE_NAME is the Windows module name (default: <target>.dll for a library,
# <target>.exe for a program).
function(vlq07_add_resources target)
  cmake_parse_arguments(A "" "RESOURCES;DESCRIPTION;MODULE_NAME" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  set(extra)
  if(type STREQUAL "EXECUTABLE")
    set(default_name ${target}.exe)
    list(APPEND extra --program)
  else()
    set(default_name ${target}.dll)
  endif()
  if(NOT A_MODULE_NAME)
    set(A_MODULE_NAME ${default_name})
  endif()
  if(NOT A_DESCRIPTION)
    set(A_DESCRIPTION ${A_MODULE_NAME})
  endif()
  # The step depends on the resource compiler and the resource description; the files the
  # description names (bitmaps, PNG files) come from the compiler's depfile. A module without a
  # description has no depfile: Ninja takes an empty one for a missing one and runs the step on
  # every build.
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(depends vlq07rc)
  set(depfile)
  if(A_RESOURCES)
    get_filename_component(A_RESOURCES ${A_RESOURCES} ABSOLUTE)
    list(APPEND extra --input ${A_RESOURCES} --depfile ${out}.d)
    list(APPEND depends ${A_RESOURCES})
    set(depfile DEPFILE ${out}.d)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND vlq07rc --output ${out}
            --file-version ${CMAKE_PROJECT_VERSION} --product-version ${CMAKE_PROJECT_VERSION}
            --original-filename ${A_MODULE_NAME} --file-description ${A_DESCRIPTION} ${extra}
    DEPENDS ${depends}
    ${depfile}
    COMMENT "Resources of ${A_MODULE_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# vlq07_resource_library(<name> RESOURCES <file.json> [DESCRIPTION <text>])
# A module of resources only (a message library such as vlq07enu: lib<name>.so, known to the
# module loader as "<name>.dll").
function(vlq07_resource_library name)
  cmake_parse_arguments(A "" "RESOURCES;DESCRIPTION" "" ${ARGN})
  add_library(${name} SHARED)
  set(args RESOURCES ${A_RESOURCES})
  if(A_DESCRIPTION)
    list(APPEND args DESCRIPTION ${A_DESCRIPTION})
  endif()
  vlq07_add_resources(${name} ${args})
endfunction()
