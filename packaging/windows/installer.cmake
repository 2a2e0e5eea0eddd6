# What Windows users install, from the cross build: the per-user setup program
# mervane-setup-<version>.exe (NSIS, target "installer") and the per-machine
# package mervane-<version>.msi (wixl, target "msi").
set(win_dir ${CMAKE_CURRENT_LIST_DIR})

# The administrator's value websocket.port that the installers' terminal
# server switch writes: one port for each of up to ten sessions at once.
set(MERVANE_TERMINAL_SERVER_PORTS 8072-8081)

# Authenticode signing (packaging/windows/sign, osslsigncode). The
# certificate is named by the environment at build time; the option's
# default says whether one was named when the build tree was made.
if(DEFINED ENV{MERVANE_SIGN_PFX} OR DEFINED ENV{MERVANE_SIGN_PKCS11_MODULE})
  set(sign_default ON)
else()
  set(sign_default OFF)
endif()
option(MERVANE_SIGN
  "Sign mervane.exe, the setup program with its uninstaller and the MSI (certificate: MERVANE_SIGN_PFX or MERVANE_SIGN_PKCS11_MODULE)"
  ${sign_default})
set(MERVANE_SIGN_SCRIPT ${win_dir}/sign)
if(MERVANE_SIGN)
  # The installers carry a signed copy; the build's own mervane.exe stays as
  # the linker made it.
  set(MERVANE_PACKAGED_EXE ${CMAKE_BINARY_DIR}/signed/mervane.exe)
  add_custom_command(OUTPUT ${MERVANE_PACKAGED_EXE}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:mervane> ${MERVANE_PACKAGED_EXE}
    COMMAND ${MERVANE_SIGN_SCRIPT} ${MERVANE_PACKAGED_EXE}
    DEPENDS mervane ${MERVANE_SIGN_SCRIPT}
    COMMENT "Signing mervane.exe"
    VERBATIM)
  set(packaged_exe_depends ${MERVANE_PACKAGED_EXE})
  set(nsis_sign -DSIGN=${MERVANE_SIGN_SCRIPT})
  message(STATUS "Signing mervane.exe, the setup program and the MSI with the certificate "
                 "the build's environment names")
else()
  message(STATUS "Not signing mervane.exe, the setup program and the MSI: no certificate "
                 "(MERVANE_SIGN_PFX or MERVANE_SIGN_PKCS11_MODULE; see docs/signing.md)")
  set(MERVANE_PACKAGED_EXE $<TARGET_FILE:mervane>)
  set(packaged_exe_depends mervane)
  set(nsis_sign)
endif()
set(MERVANE_PACKAGED_EXE ${MERVANE_PACKAGED_EXE} CACHE INTERNAL "The mervane.exe the installers carry")

# What each package is made of; the signing test makes its own from the same.
set(MERVANE_NSIS_ARGS -V2 -INPUTCHARSET UTF8
    -DVERSION=${PROJECT_VERSION}
    -DEXE=${MERVANE_PACKAGED_EXE}
    -DICON=${PROJECT_SOURCE_DIR}/ui/icons/mervane.ico
    -DPOLICY_SCRIPT=${win_dir}/grant-local-network-access.ps1
    -DWEB=${PROJECT_SOURCE_DIR}/web
    -DGUIDE=${PROJECT_SOURCE_DIR}/docs/integration.md
    -DTERMINAL_SERVER_PORTS=${MERVANE_TERMINAL_SERVER_PORTS}
    CACHE INTERNAL "makensis's options, without -DOUTFILE, -DSIGN and the script")
set(MERVANE_MSI_ARGS ${win_dir}/build-msi
    --version ${PROJECT_VERSION}
    --exe ${MERVANE_PACKAGED_EXE}
    --icon ${PROJECT_SOURCE_DIR}/ui/icons/mervane.ico
    --policy-script ${win_dir}/grant-local-network-access.ps1
    --web ${PROJECT_SOURCE_DIR}/web
    --guide ${PROJECT_SOURCE_DIR}/docs/integration.md
    --ports ${MERVANE_TERMINAL_SERVER_PORTS}
    CACHE INTERNAL "build-msi and its options, without --out")

find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(MERVANE_SETUP ${CMAKE_BINARY_DIR}/mervane-setup-${PROJECT_VERSION}.exe CACHE INTERNAL
    "The setup program the installer target makes")
  add_custom_command(OUTPUT ${MERVANE_SETUP}
    COMMAND ${MAKENSIS} ${MERVANE_NSIS_ARGS} ${nsis_sign} -DOUTFILE=${MERVANE_SETUP}
            ${win_dir}/mervane.nsi
    DEPENDS ${packaged_exe_depends} ${win_dir}/mervane.nsi ${win_dir}/grant-local-network-access.ps1
            ${PROJECT_SOURCE_DIR}/web/mervane-client.js ${PROJECT_SOURCE_DIR}/web/demo.html
            ${PROJECT_SOURCE_DIR}/docs/integration.md
            ${PROJECT_SOURCE_DIR}/ui/icons/mervane.ico
    COMMENT "Windows setup program ${MERVANE_SETUP}"
    VERBATIM)
  add_custom_target(installer DEPENDS ${MERVANE_SETUP})
else()
  message(STATUS "makensis not found: no installer target (scripts/bootstrap installs nsis)")
endif()

find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
if(WIXL AND MSIBUILD)
  set(MERVANE_MSI ${CMAKE_BINARY_DIR}/mervane-${PROJECT_VERSION}.msi CACHE INTERNAL
    "The package the msi target makes")
  if(MERVANE_SIGN)
    set(msi_sign COMMAND ${MERVANE_SIGN_SCRIPT} ${MERVANE_MSI})
  else()
    set(msi_sign)
  endif()
  add_custom_command(OUTPUT ${MERVANE_MSI}
    COMMAND /usr/bin/python3 ${MERVANE_MSI_ARGS} --out ${MERVANE_MSI}
    ${msi_sign}
    DEPENDS ${packaged_exe_depends} ${win_dir}/mervane.wxs ${win_dir}/build-msi
            ${win_dir}/grant-local-network-access.ps1
            ${PROJECT_SOURCE_DIR}/web/mervane-client.js ${PROJECT_SOURCE_DIR}/web/demo.html
            ${PROJECT_SOURCE_DIR}/docs/integration.md
            ${PROJECT_SOURCE_DIR}/ui/icons/mervane.ico
    COMMENT "Windows Installer package ${MERVANE_MSI}"
    VERBATIM)
  add_custom_target(msi DEPENDS ${MERVANE_MSI})
else()
  message(STATUS "wixl or msibuild not found: no msi target (scripts/bootstrap installs wixl, msitools)")
endif()
