/* A tiny shared library with three named entry points, loaded by the DLL
   loading and module folder tests. */
#define EXPORT __attribute__((visibility("default")))

EXPORT int EntryA(void) { return 1; }
EXPORT int EntryB(void) { return 2; }
EXPORT int EntryC(void) { return 3; }
