# The page: built from web/ with `npm run build` into web/dist, then every file of dist embedded
# under /page/ as C source (vessly_page_get_resource()).
#
# vessly_web_page_resource(<out-var>) sets <out-var> to the generated C file.
# With VESSLY_BUILD_WEB OFF the existing web/dist is embedded as it is.

include(VesslyResources)

option(VESSLY_BUILD_WEB "Build the page with npm before embedding it" ON)

function(vessly_web_page_resource out_var)
  set(web_dir ${PROJECT_SOURCE_DIR}/web)
  set(dist_dir ${web_dir}/dist)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/web-dist.stamp)
  set(xml ${CMAKE_CURRENT_BINARY_DIR}/page.gresource.xml)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/page_resource.c)

  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
       ${web_dir}/src/* ${web_dir}/public/*)
  set(web_inputs ${web_sources})
  foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
    if(EXISTS ${web_dir}/${f})
      list(APPEND web_inputs ${web_dir}/${f})
    endif()
  endforeach()

  if(VESSLY_BUILD_WEB)
    find_program(NPM npm REQUIRED)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${NPM} run --silent build
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      WORKING_DIRECTORY ${web_dir}
      DEPENDS ${web_inputs}
      COMMENT "Building the page (npm run build)"
      VERBATIM)
  else()
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist_dir}/*)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${dist_files}
      VERBATIM)
  endif()

  add_custom_command(
    OUTPUT ${xml}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dist_dir} -DPREFIX=/page -DOUT=${xml} -P ${VESSLY_RESOURCES_SCRIPT}
    DEPENDS ${stamp} ${VESSLY_RESOURCES_SCRIPT}
    VERBATIM)
  # The list names files that exist only after the page build, so the C source depends on the stamp.
  vessly_compile_gresource(OUTPUT ${source} C_NAME vessly_page XML ${xml} SOURCE_DIR ${dist_dir} DEPENDS ${stamp})
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
