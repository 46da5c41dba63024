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
 * and must not wait for requests inside the call.
 *
 * A second optional function, found the same way (dlsym(RTLD_DEFAULT,
 * HSE_HOST_CHECKS_ONLY)), says why the server loaded the extension:
 *
 *   int HostChecksOnly(void);
 *
 * nonzero when it loaded it only to check its installation and will send it no request
 * (lumohost --check), 0 when it will serve requests through it. An extension may get
 * ready to serve when it is loaded (start helper processes) where the answer is 0, and
 * should do so with its first request where the function is missing. */
#ifndef LUMO_ISAPI_HOST_CHECKS_H
#define LUMO_ISAPI_HOST_CHECKS_H

#ifdef __cplusplus
extern "C" {
#endif

#define HSE_HOST_CHECK_FINDINGS "HostCheckFindings"
#define HSE_HOST_CHECKS_ONLY "HostChecksOnly"

typedef void (*ExtensionRecheckFn)(void);
typedef void (*HostCheckFindingsFn)(const char* name, const char* lines,
                                    ExtensionRecheckFn recheck);
typedef int (*HostChecksOnlyFn)(void);

#ifdef __cplusplus
}
#endif

#endif
