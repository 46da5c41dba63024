/* The web server extension interface: the structures, callbacks and codes that a
 * server and an extension exchange. A server fills one EXTENSION_CONTROL_BLOCK per
 * request and calls the extension's HttpExtensionProc with it; the extension reads
 * the request through the fields and callbacks and answers through the callbacks.
 * Plain C with fixed-width types, so hosts and extensions build apart. */
#ifndef LUMO_ISAPI_HTTPEXT_H
#define LUMO_ISAPI_HTTPEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef void* HCONN;

#define HSE_VERSION_MAJOR 2
#define HSE_VERSION_MINOR 0
#define HSE_MAX_EXT_DLL_NAME_LEN 256
#define HSE_LOG_BUFFER_LEN 80

/* Results of HttpExtensionProc. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_ERROR 4

/* Request codes of ServerSupportFunction. */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1 /* buffer: zero-terminated URL */
#define HSE_REQ_SEND_RESPONSE_HEADER 3   /* buffer: status text; data type: header text */
#define HSE_REQ_TRANSMIT_FILE 1006       /* buffer: HSE_TF_INFO */

/* The rest of the answer's body is BytesToWrite bytes of the regular file open on hFile,
 * from Offset, sent by the server once HttpExtensionProc returns, without the extension
 * reading them: for bodies too large to hold. The server takes a duplicate of the
 * descriptor, so the extension may close its own when the call returns. At most once
 * per request, before any byte of the body; the call fails (and nothing changes) when
 * the file holds fewer bytes, after a body byte or a redirect, or when the server does
 * not offer it: the extension then writes the bytes itself. */
typedef struct HSE_TF_INFO {
  int32_t hFile;
  uint64_t Offset;
  uint64_t BytesToWrite;
} HSE_TF_INFO;

/* Flags of WriteClient. */
#define HSE_IO_SYNC 0x00000001

typedef struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion; /* high 16 bits major, low 16 bits minor */
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

/* Every size is in bytes. GetServerVariable's size counts the terminating zero: on
 * entry the buffer's size, on success the value's size, on a too small buffer the size
 * needed (and the call fails). */
typedef struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;           /* size of this structure */
  DWORD dwVersion;        /* interface version of the server */
  HCONN ConnID;           /* the server's handle of this request; passed back to every callback */
  DWORD dwHttpStatusCode; /* status of the response, set by the extension */
  char lpszLogData[HSE_LOG_BUFFER_LEN];
  char* lpszMethod;         /* "GET", "POST", ... */
  char* lpszQueryString;    /* raw query without "?" */
  char* lpszPathInfo;       /* the path after the extension's own */
  char* lpszPathTranslated; /* the path info mapped onto the server's files */
  DWORD cbTotalBytes;       /* length of the whole request body */
  DWORD cbAvailable;        /* bytes of the body already at lpbData */
  uint8_t* lpbData;
  char* lpszContentType;

  BOOL (*GetServerVariable)(HCONN conn, char* name, void* buffer, DWORD* size);
  BOOL (*WriteClient)(HCONN conn, void* buffer, DWORD* bytes, DWORD flags);
  BOOL (*ReadClient)(HCONN conn, void* buffer, DWORD* size);
  BOOL (*ServerSupportFunction)(HCONN conn, DWORD request, void* buffer, DWORD* size,
                                DWORD* data_type);
} EXTENSION_CONTROL_BLOCK;

/* The three entry points every extension exports. */
typedef BOOL (*GetExtensionVersionFn)(HSE_VERSION_INFO* version);
typedef DWORD (*HttpExtensionProcFn)(EXTENSION_CONTROL_BLOCK* ecb);
typedef BOOL (*TerminateExtensionFn)(DWORD flags);

#ifdef __cplusplus
}
#endif

#endif
