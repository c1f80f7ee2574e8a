#ifndef FLUTTER_EXPORT_H_
#define FLUTTER_EXPORT_H_

// Marks the flat C interface of flutter_windows.dll: exported while the engine library itself is
// built, imported by everything that links against it.
#ifdef FLUTTER_DESKTOP_LIBRARY
#define FLUTTER_EXPORT __declspec(dllexport)
#else
#define FLUTTER_EXPORT __declspec(dllimport)
#endif

#endif  // FLUTTER_EXPORT_H_
