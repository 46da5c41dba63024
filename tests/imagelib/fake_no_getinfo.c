/* A test library in place of CRDE2000.DLL that lacks the entry "getinfo". */
#include <stdint.h>

__attribute__((visibility("default"))) int16_t getinfo_missing(void) { return 0; }
