// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// RATE_CONTROL_API marks the classes, functions and data that the shared library exports;
/// everything else in the library stays hidden from its hosts.
///
/// Building the library defines RATE_CONTROL_BUILDING. On Windows a host that links the
/// library statically defines RATE_CONTROL_STATIC; otherwise the declarations are imported
/// from the DLL.
#ifndef RATE_CONTROL_FOUNDATION_EXPORT_H
#define RATE_CONTROL_FOUNDATION_EXPORT_H

#if defined(_WIN32)
#if defined(RATE_CONTROL_BUILDING)
#define RATE_CONTROL_API __declspec(dllexport)
#elif defined(RATE_CONTROL_STATIC)
#define RATE_CONTROL_API
#else
#define RATE_CONTROL_API __declspec(dllimport)
#endif
#else
/// Exports the declaration it marks from the shared library (imports it into a host on Windows).
#define RATE_CONTROL_API __attribute__((visibility("default")))
#endif

#endif  // RATE_CONTROL_FOUNDATION_EXPORT_H
