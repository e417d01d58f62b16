# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the usbmux daemon's drop-in as it is installed, at install time
# (devicestack/CMakeLists.txt): LARKSPAN_DROPIN_SOURCE, the set-up's drop-in,
# with its OPENSSL_CONF naming the configuration installed under the prefix
# (LARKSPAN_DATA_INSTALL_DIR, relative to CMAKE_INSTALL_PREFIX or absolute),
# into LARKSPAN_DROPIN_OUTPUT. The path is quoted for systemd, which reads
# a backslash and a double quote as escapes there and "%" as a specifier.
set(setup_line "Environment=OPENSSL_CONF=/etc/ssl/larkspan-phone-tls.cnf\n")
file(READ "${LARKSPAN_DROPIN_SOURCE}" dropin)
string(FIND "${dropin}" "${setup_line}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${LARKSPAN_DROPIN_SOURCE} lacks the line ${setup_line}")
endif()
if(IS_ABSOLUTE "${LARKSPAN_DATA_INSTALL_DIR}")
  set(config "${LARKSPAN_DATA_INSTALL_DIR}/phone-tls.cnf")
else()
  set(config "${CMAKE_INSTALL_PREFIX}/${LARKSPAN_DATA_INSTALL_DIR}/phone-tls.cnf")
endif()
string(REPLACE "\\" "\\\\" config "${config}")
string(REPLACE "\"" "\\\"" config "${config}")
string(REPLACE "%" "%%" config "${config}")
string(REPLACE "${setup_line}" "Environment=\"OPENSSL_CONF=${config}\"\n" dropin "${dropin}")
file(WRITE "${LARKSPAN_DROPIN_OUTPUT}" "${dropin}")
