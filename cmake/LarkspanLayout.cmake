# SPDX-License-Identifier: GPL-3.0-or-later
# Where the program's parts are installed (GNUInstallDirs), and the same
# layout in the build tree:
#
#   <bindir>/larkspan                  the program; nothing else goes in bin
#   <libdir>/larkspan/                 the device support: libiTunesMobileDevice.so,
#                                      libCoreFoundation.so and the backup tool
#                                      AppleMobileBackup (devicestack/)
#   <datadir>/larkspan/phone-tls.cnf   the OpenSSL configuration the backup tool
#                                      gives the tools it runs
#
# The program finds the device support from its own folder, and the backup
# tool finds its configuration from its own, through relative paths fixed
# here (LarkspanConfig.h). So an install works wherever its prefix is (/usr,
# /usr/local, ~/.local, a staging folder), and so does the build tree, which
# lays the same folders out under <build>/stage.
include(GNUInstallDirs)

set(LARKSPAN_DEVICE_SUPPORT_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/larkspan")
set(LARKSPAN_DATA_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/larkspan")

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
      "its parts relative to its own folder, so the folders of bin, lib and share must lie under the prefix")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

larkspan_under_prefix(_larkspan_bin "${CMAKE_INSTALL_BINDIR}")
larkspan_under_prefix(_larkspan_device_support "${LARKSPAN_DEVICE_SUPPORT_INSTALL_DIR}")
larkspan_under_prefix(_larkspan_data "${LARKSPAN_DATA_INSTALL_DIR}")

# The relative paths the program and the backup tool look along.
file(RELATIVE_PATH LARKSPAN_DEVICE_SUPPORT_FROM_PROGRAM "/${_larkspan_bin}" "/${_larkspan_device_support}")
file(RELATIVE_PATH LARKSPAN_DATA_FROM_DEVICE_SUPPORT "/${_larkspan_device_support}" "/${_larkspan_data}")

# The same folders in the build tree.
set(LARKSPAN_STAGE_DIR "${PROJECT_BINARY_DIR}/stage")
set(LARKSPAN_PROGRAM_DIR "${LARKSPAN_STAGE_DIR}/${_larkspan_bin}")
set(LARKSPAN_DEVICE_STACK_DIR "${LARKSPAN_STAGE_DIR}/${_larkspan_device_support}")
set(LARKSPAN_DATA_DIR "${LARKSPAN_STAGE_DIR}/${_larkspan_data}")
