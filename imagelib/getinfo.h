/* The image library's entry "getinfo" as the bridge calls it: the one
   contract between the bridge and CRDE2000.DLL, shared by the stand-in library and the
   test libraries. Plain C, so that libraries written in C can include it too. */
#ifndef LUMO_IMAGELIB_GETINFO_H
#define LUMO_IMAGELIB_GETINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments: the zero-terminated file name; an option handed on unchanged (0 from the
   image list page); the first and second dimension; the compression code (a TIFF code
   read as a signed 16-bit value); a 32-bit value the bridge sets to 0 and never reads;
   the page count; an extra value the bridge never reads. The library writes no more
   than 16 bits through the compression, page count and extra pointers.
   Result: 0 or more on success, negative on failure. */
typedef int16_t LumoGetInfoFunction(const char* name, int32_t option, int32_t* first,
                                    int32_t* second, int16_t* compression, int32_t* sixth,
                                    int16_t* pages, uint16_t* extra);

#ifdef __cplusplus
}
#endif

#endif
