# mervane-setup-<version>.exe from the cross build, with NSIS's makensis.
find_program(MAKENSIS makensis)
if(NOT MAKENSIS)
  message(STATUS "makensis not found: no installer target (scripts/bootstrap installs nsis)")
  return()
endif()

set(nsis_dir ${CMAKE_CURRENT_LIST_DIR})
set(MERVANE_SETUP ${CMAKE_BINARY_DIR}/mervane-setup-${PROJECT_VERSION}.exe CACHE INTERNAL
  "The setup program the installer target makes")
add_custom_command(OUTPUT ${MERVANE_SETUP}
  COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8
          -DVERSION=${PROJECT_VERSION}
          -DEXE=$<TARGET_FILE:mervane>
          -DICON=${PROJECT_SOURCE_DIR}/ui/icons/mervane.ico
          -DPOLICY_SCRIPT=${nsis_dir}/grant-local-network-access.ps1
          -DWEB=${PROJECT_SOURCE_DIR}/web
          -DGUIDE=${PROJECT_SOURCE_DIR}/docs/integration.md
          -DOUTFILE=${MERVANE_SETUP}
          ${nsis_dir}/mervane.nsi
  DEPENDS mervane ${nsis_dir}/mervane.nsi ${nsis_dir}/grant-local-network-access.ps1
          ${PROJECT_SOURCE_DIR}/web/mervane-client.js ${PROJECT_SOURCE_DIR}/web/demo.html
          ${PROJECT_SOURCE_DIR}/docs/integration.md
          ${PROJECT_SOURCE_DIR}/ui/icons/mervane.ico
  COMMENT "Windows setup program ${MERVANE_SETUP}"
  VERBATIM)
add_custom_target(installer DEPENDS ${MERVANE_SETUP})
