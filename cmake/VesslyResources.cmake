# Embedding files with GResource.
#
# As a script (cmake -P) it writes a .gresource.xml that lists every file below DIR under PREFIX:
#   cmake -DDIR=<folder> -DPREFIX=/page -DOUT=<file.xml> -P VesslyResources.cmake
# As a module it offers vessly_compile_gresource(), which turns such a list into C source.

if(CMAKE_SCRIPT_MODE_FILE AND DIR)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
  list(SORT files)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
  foreach(f IN LISTS files)
    string(REPLACE "&" "&amp;" f "${f}")
    string(REPLACE "<" "&lt;" f "${f}")
    string(REPLACE ">" "&gt;" f "${f}")
    string(APPEND xml "    <file>${f}</file>\n")
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  # Rewrite only on change, so the resource is recompiled only when the file list changed.
  set(old "")
  if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
  endif()
  if(NOT old STREQUAL xml)
    file(WRITE "${OUT}" "${xml}")
  endif()
  return()
endif()

find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(VESSLY_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# vessly_compile_gresource(OUTPUT <file.c> C_NAME <name> XML <file.gresource.xml> SOURCE_DIR <dir>
#                          [DEPENDS ...])
# Generates C source whose <name>_get_resource() returns the embedded resource.
function(vessly_compile_gresource)
  cmake_parse_arguments(ARG "" "OUTPUT;C_NAME;XML;SOURCE_DIR" "DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --c-name ${ARG_C_NAME}
            --sourcedir=${ARG_SOURCE_DIR} --target=${ARG_OUTPUT} ${ARG_XML}
    DEPENDS ${ARG_XML} ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_C_NAME} resources"
    VERBATIM)
endfunction()
