# SPDX-License-Identifier: GPL-3.0-or-later
# Where the program's parts are installed (GNUInstallDirs), and the same
# layout in the build tree:
#
#   <bindir>/larkspan                  the program; nothing else goes in bin
#   <libdir>/larkspan/                 the device support: libiTunesMobileDevice.so
#                                      and libCoreFoundation.so (devicestack/)
#   <libexecdir>/larkspan/             the program's helper, the backup tool
#                                      AppleMobileBackup, which the program starts
#   <datadir>/larkspan/phone-tls.cnf   the OpenSSL configuration the backup tool
#                                      gives the tools it runs, and which the
#                                      usbmux daemon's drop-in names
#
# The program finds the device support and its helper from its own folder,
# and the backup tool finds its configuration from its own, through relative
# paths fixed here (LarkspanConfig.h). So an install works wherever its
# prefix is (/usr, /usr/local, ~/.local, a staging folder), and so does the
# build tree, which lays the same folders out under <build>/stage.
#
# Beside them, outside that layout: the systemd drop-in for the usbmux
# daemon's service (LARKSPAN_SYSTEMD_UNIT_DIR, devicestack/usbmuxd/), which
# names the configuration by its absolute installed path.
include(GNUInstallDirs)

set(LARKSPAN_DEVICE_SUPPORT_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/larkspan")
set(LARKSPAN_HELPER_INSTALL_DIR "${CMAKE_INSTALL_LIBEXECDIR}/larkspan")
set(LARKSPAN_DATA_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/larkspan")
# systemd's folder of system units, where drop-ins for other packages'
# services go (<unit>.d/): under the prefix by default, as systemd's own
# pkg-config file gives it for a prefix of /; an absolute path is taken as it
# stands (Debian 12's packages use /lib/systemd/system).
set(LARKSPAN_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE PATH
  "systemd's folder of system units, relative to the prefix or absolute")

# An install folder as a path under the prefix. The build tree copies the
# layout under the prefix, so a folder set outside it has no place there.
function(larkspan_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(full "${dir}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  file(RELATIVE_PATH relative "${CMAKE_INSTALL_PREFIX}" "${full}")
  if(relative MATCHES "^\\.\\.(/|$)" OR IS_ABSOLUTE "${relative}")
    message(FATAL_ERROR "${dir} lies outside CMAKE_INSTALL_PREFIX (${CMAKE_INSTALL_PREFIX}): the program finds "
      "its parts relative to its own folder, so the folders of bin, lib, libexec and share must lie under the prefix")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

larkspan_under_prefix(_larkspan_bin "${CMAKE_INSTALL_BINDIR}")
larkspan_under_prefix(_larkspan_device_support "${LARKSPAN_DEVICE_SUPPORT_INSTALL_DIR}")
larkspan_under_prefix(_larkspan_helper "${LARKSPAN_HELPER_INSTALL_DIR}")
larkspan_under_prefix(_larkspan_data "${LARKSPAN_DATA_INSTALL_DIR}")

# The relative paths the program and the backup tool look along.
file(RELATIVE_PATH LARKSPAN_DEVICE_SUPPORT_FROM_PROGRAM "/${_larkspan_bin}" "/${_larkspan_device_support}")
file(RELATIVE_PATH LARKSPAN_HELPER_FROM_PROGRAM "/${_larkspan_bin}" "/${_larkspan_helper}")
file(RELATIVE_PATH LARKSPAN_DATA_FROM_HELPER "/${_larkspan_helper}" "/${_larkspan_data}")

# The same folders in the build tree.
set(LARKSPAN_STAGE_DIR "${PROJECT_BINARY_DIR}/stage")
set(LARKSPAN_PROGRAM_DIR "${LARKSPAN_STAGE_DIR}/${_larkspan_bin}")
set(LARKSPAN_DEVICE_STACK_DIR "${LARKSPAN_STAGE_DIR}/${_larkspan_device_support}")
set(LARKSPAN_HELPER_DIR "${LARKSPAN_STAGE_DIR}/${_larkspan_helper}")
set(LARKSPAN_DATA_DIR "${LARKSPAN_STAGE_DIR}/${_larkspan_data}")
