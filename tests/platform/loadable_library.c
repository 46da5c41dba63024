/* A library for the loader's tests: one entry point, which answers 42. */
#define EXPORT __attribute__((visibility("default")))

EXPORT int loadable_answer(void) { return 42; }
