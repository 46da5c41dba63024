/* The optional fourth entry point: an extension's own metrics, which the server adds to
 * its own when it is scraped. An extension that does not export it adds nothing.
 *
 *   BOOL GetExtensionMetrics(char* buffer, DWORD* size);
 *
 * The extension writes complete metric families in the Prometheus text exposition
 * format 0.0.4 (each family's "# HELP" and "# TYPE" lines, then its samples; every line
 * ends in LF, the text as a whole too) into buffer, followed by a terminating zero. Size
 * counts the terminating zero, as GetServerVariable's does: on entry the buffer's size,
 * on success the text's size; when the buffer is too small the call returns FALSE and
 * sets *size to the size needed. No text at all is a text of size 1. Every family name
 * begins with the extension's own prefix ("pixconv_"), so that it never meets the
 * server's or another extension's. The server may call it from any thread, while
 * requests run and from two scrapes at once; it must not wait for requests to end. */
#ifndef LUMO_ISAPI_EXTENSION_METRICS_H
#define LUMO_ISAPI_EXTENSION_METRICS_H

#include "isapi/httpext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HSE_METRICS_ENTRY_POINT "GetExtensionMetrics"

typedef BOOL (*GetExtensionMetricsFn)(char* buffer, DWORD* size);

#ifdef __cplusplus
}
#endif

#endif
