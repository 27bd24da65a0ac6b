// Calling convention and export markers shared by both 32-bit builds.
//
// Every function that crosses the host boundary uses the 32-bit standard calling
// convention: arguments pushed right to left and removed by the callee. GCC spells it the
// same way for the MinGW and the i686 Linux targets, so one macro serves both.
#pragma once

#if !defined(__i386__)
#error "The driver is a 32-bit library: build it for i686 (MinGW i686 or -m32)."
#endif

#define MB_STDCALL __attribute__((stdcall))

// The one exported name. On Windows the DLL is linked with --kill-at so that the stdcall
// decoration (@8) is dropped; on Linux everything else is hidden by default.
#if defined(_WIN32)
#define MB_EXPORT __declspec(dllexport)
#else
#define MB_EXPORT __attribute__((visibility("default")))
#endif
