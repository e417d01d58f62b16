// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The device library ("iTunesMobileDevice", the AMDevice functions) and the
// CoreFoundation library are never linked: both are shared libraries loaded at
// run time, once per process and never unloaded, and each of their functions
// is looked up by its exported name at the moment it is called. There is no
// table of entry points.
//
// Where they are looked for. Each of the two install folders is named by an
// environment variable; when that variable is unset or empty, the program's
// own device support folder is used instead (the other folder is
// unaffected):
//
//   LARKSPAN_MOBILE_DEVICE_DIR        else the device support folder
//   LARKSPAN_APPLICATION_SUPPORT_DIR  else the device support folder
//
// The device support folder is found from the executable's folder through
// the relative path the build fixed: <prefix>/<libdir>/larkspan for a program
// in <prefix>/<bindir>, in an install as under <build>/stage. A folder named by a variable
// is taken as written, relative to the current directory when it is not
// absolute. The library <Name> is loaded from the first of these that loads,
// by its absolute path and never through the dynamic loader's search:
//
//   <device folder>/lib<Name>.so
//   <support folder>/lib<Name>.so
//
// A library that loads from neither is missing: the first failure of the
// process is written to the log once, with the dynamic loader's words for
// each file tried. Nothing in the environment is changed.

// Environment variables that name the two install folders.
inline constexpr char kMobileDeviceDirVariable[] = "LARKSPAN_MOBILE_DEVICE_DIR";
inline constexpr char kApplicationSupportDirVariable[] = "LARKSPAN_APPLICATION_SUPPORT_DIR";

// The install folder named by the environment variable, as written there; a
// null string when the variable is unset.
QString readInstallDir(const char *variableName);

// The absolute path of the install folder the loader uses for the variable:
// the folder it names, else the program's own device support folder.
QString installDir(const char *variableName);

// The folder of the device support's programs (the backup tool): the folder
// LARKSPAN_MOBILE_DEVICE_DIR names, which stands for the device support
// whole, else the program's own helper folder, found from the executable's
// folder through the relative path the build fixed:
// <prefix>/<libexecdir>/larkspan for a program in <prefix>/<bindir>.
QString deviceToolDir();

// Loads the device library, then CoreFoundation (not tried when the first one
// fails). True when both are loaded; otherwise false with the reason in error,
// which is left untouched on success. A library loaded by an earlier call is
// kept, so a second call after a partial failure only loads what is missing.
// Never throws.
bool mobiledevice_load_frameworks(QString &error);

// True when both libraries are loaded (the device library is tested first).
bool mobiledevice_frameworks_loaded();

// The address of the named export of the device library (for a data symbol,
// the address of the object); null when the name is absent, or null, or the
// library is not loaded. Safe on any thread.
void *amd_resolve(const char *name);

// The same in the CoreFoundation library.
void *cf_resolve(const char *name);
