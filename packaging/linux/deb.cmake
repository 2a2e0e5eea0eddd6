# The Debian package: the executable, its desktop entry and icons, the user
# service for headless runs, the README and the web folder. Built with CPack's DEB generator.
include(GNUInstallDirs)

set(deb_dir ${CMAKE_CURRENT_LIST_DIR})
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/mervane)

install(TARGETS mervane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${deb_dir}/mervane.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/ui/icons/mervane-48.png
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/48x48/apps RENAME mervane.png)
install(FILES ${PROJECT_SOURCE_DIR}/ui/icons/mervane.svg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
install(FILES ${deb_dir}/mervane.service DESTINATION lib/systemd/user)
# Keeps ModemManager from probing (and holding) the card readers it lists.
install(FILES ${deb_dir}/60-mervane-readers.rules DESTINATION lib/udev/rules.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/integration.md
  ${deb_dir}/copyright DESTINATION ${doc_dir})
# The client library and the demo page, for the pages' developers and support.
install(FILES ${PROJECT_SOURCE_DIR}/web/mervane-client.js ${PROJECT_SOURCE_DIR}/web/demo.html
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mervane/web)

# Debian wants a compressed changelog beside the copyright and a manual page
# (gzip -n: no name or time stamp inside the archive).
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/mervane.1)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${changelog}
  "mervane (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${MERVANE_MAINTAINER}  ${changelog_date}\n")
configure_file(${deb_dir}/mervane.1.in ${manual} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz ${manual}.gz
  COMMAND gzip -9nfk ${changelog} ${manual}
  DEPENDS ${changelog} ${manual})
add_custom_target(deb_changelog DEPENDS ${changelog}.gz ${manual}.gz)
install(FILES ${changelog}.gz DESTINATION ${doc_dir})
install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mervane)
set(CPACK_PACKAGE_VENDOR VESTRA)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MERVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "card reader agent for the Terna web pages")
# Only the long text: CPack puts the summary before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mervane reads the lines a card reader sends over a serial port, cuts the
card code out of them and sends it to the pages of the information system
Terna over its own WebSocket server on 127.0.0.1. It shows an icon in the
notification area, or runs headless as a systemd user service.")
# Directories and files as Debian expects them, whatever the builder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS mervane
  COMMENT "Debian package into ${CMAKE_BINARY_DIR}/package"
  USES_TERMINAL)
add_dependencies(deb deb_changelog)
