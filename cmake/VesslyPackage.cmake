# Installation layout and the Debian package (`make package`, CPack's DEB generator).
#
#   /usr/bin/vessly                      the command (cli/), which starts the desktop program
#   /usr/lib/vessly/vessly-app           the desktop program (GTK)
#   /usr/lib/vessly/engine/libvessly-webkit.so  its page engine (WebKitGTK), loaded with the first view
#   /usr/share/applications/com.vessly.desktop.desktop
#   /usr/share/metainfo/com.vessly.desktop.metainfo.xml
#   /usr/share/icons/hicolor/{scalable,NxN}/apps/com.vessly.desktop.{svg,png}
#   /usr/share/man/man1/vessly.1.gz
#   /usr/share/doc/vessly/{copyright,changelog.Debian.gz}
#   /usr/share/lintian/overrides/vessly

set(VESSLY_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VESSLY_APP_ID com.vessly.desktop)
string(TIMESTAMP VESSLY_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VESSLY_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
# Debian orders a pre-release before its release with a tilde: 0.9.0~beta.22-1 < 0.9.0-1.
string(REPLACE "-" "~" VESSLY_DEB_UPSTREAM "${VESSLY_VERSION}")
set(VESSLY_DEB_VERSION "${VESSLY_DEB_UPSTREAM}-1")

set(generated ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})
configure_file(${VESSLY_PACKAGING_DIR}/com.vessly.desktop.metainfo.xml ${generated}/${VESSLY_APP_ID}.metainfo.xml @ONLY)
configure_file(${VESSLY_PACKAGING_DIR}/vessly.1.in ${generated}/vessly.1 @ONLY)
configure_file(${VESSLY_PACKAGING_DIR}/changelog.in ${generated}/changelog.Debian @ONLY)

# Debian wants documentation compressed without a time stamp in the gzip header (reproducible).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
foreach(doc vessly.1 changelog.Debian)
  add_custom_command(OUTPUT ${generated}/${doc}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${generated}/${doc}
    DEPENDS ${generated}/${doc}
    VERBATIM)
  list(APPEND packaging_outputs ${generated}/${doc}.gz)
endforeach()

# The PNG sizes desktops look up, rendered from the logo.
set(logo ${PROJECT_SOURCE_DIR}/web/src/assets/logo.svg)
set(VESSLY_ICON_SIZES 16 22 24 32 48 64 128 256 512)
if(RSVG_CONVERT_EXECUTABLE)
  foreach(size ${VESSLY_ICON_SIZES})
    set(png ${generated}/icons/${size}x${size}/${VESSLY_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT_EXECUTABLE} -w ${size} -h ${size} -o ${png} ${logo}
      DEPENDS ${logo}
      VERBATIM)
    list(APPEND packaging_outputs ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(STATUS "rsvg-convert not found: the package's PNG icons cannot be rendered (scripts/deps.sh installs it)")
endif()
add_custom_target(vessly_packaging_files ALL DEPENDS ${packaging_outputs})

install(TARGETS vessly RUNTIME DESTINATION bin)
if(TARGET vessly-app)
  install(TARGETS vessly-app RUNTIME DESTINATION ${VESSLY_APP_INSTALL_DIR})
  install(TARGETS vessly-webkit LIBRARY DESTINATION ${VESSLY_APP_INSTALL_DIR}/engine)
endif()
install(FILES ${VESSLY_PACKAGING_DIR}/com.vessly.desktop.desktop DESTINATION share/applications)
install(FILES ${generated}/${VESSLY_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${logo} DESTINATION share/icons/hicolor/scalable/apps RENAME ${VESSLY_APP_ID}.svg)
install(FILES ${generated}/vessly.1.gz DESTINATION share/man/man1)
install(FILES ${VESSLY_PACKAGING_DIR}/copyright ${generated}/changelog.Debian.gz DESTINATION share/doc/vessly)
install(FILES ${VESSLY_PACKAGING_DIR}/lintian-overrides DESTINATION share/lintian/overrides RENAME vessly)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vessly)
set(CPACK_PACKAGE_VERSION "${VESSLY_DEB_UPSTREAM}")
set(CPACK_PACKAGE_VENDOR "The Vessly developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard history with a searchable panel")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Vessly developers <maintainers@vessly.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vessly.app")
# The synopsis is the summary above; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vessly keeps the text you copy and brings it back in a small panel: press
the hotkey, find a clip by typing a few of its words and paste it into the
window you came from. Pinned clips stay however long the history grows, and
copies that look like passwords or keys are kept out.

The vessly command also lists, searches, adds and exports the history from
a terminal, and shows or hides the panel of the running program.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# WebKitGTK only recommends Mesa's drivers, but aborts without them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri, libegl-mesa0")
include(CPack)
