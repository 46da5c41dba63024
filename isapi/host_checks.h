/* An optional function of the server's own executable, through which an extension tells
 * the server what each check of its installation found. It is not one of the entry
 * points an extension exports: the extension looks it up in the server's process,
 *
 *   dlsym(RTLD_DEFAULT, HSE_HOST_CHECK_FINDINGS)
 *
 * and, when it is there, calls it after every check, besides writing the same lines on
 * standard error:
 *
 *   void HostCheckFindings(const char* name, const char* lines, ExtensionRecheckFn recheck);
 *
 * name is the extension's name in its lines ("pixconv"); lines holds what the check
 * found, one "NAME: SEVERITY: TEXT" line each (SEVERITY is error, warning or note), every
 * line ending in LF, and is empty when it found nothing. An error is what stops the
 * extension from working. recheck runs the check again, which reports through the same
 * call; the server may call it from any thread while requests run, as long as the
 * extension is loaded, and should call it at most about once a second: a check reads
 * the installation's files. The server keeps what the latest check of each name found
 * and must not wait for requests inside the call. */
#ifndef LUMO_ISAPI_HOST_CHECKS_H
#define LUMO_ISAPI_HOST_CHECKS_H

#ifdef __cplusplus
extern "C" {
#endif

#define HSE_HOST_CHECK_FINDINGS "HostCheckFindings"

typedef void (*ExtensionRecheckFn)(void);
typedef void (*HostCheckFindingsFn)(const char* name, const char* lines,
                                    ExtensionRecheckFn recheck);

#ifdef __cplusplus
}
#endif

#endif
