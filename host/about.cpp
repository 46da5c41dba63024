#include "host/about.h"

#include <microhttpd.h>

namespace lumo::host {

std::string UsageText() {
  return R"(Usage: lumohost [OPTION]...
A web server that runs web server extensions (ISAPI-style shared libraries).

Listening (repeatable; without any, --listen 127.0.0.1:8080):
  --listen ADDR:PORT[@PORT]      plain HTTP on ADDR:PORT ([ADDR] for IPv6; port 0
                                 picks a free port). "@PORT" is the port reported
                                 to extensions as SERVER_PORT (port forwarding, or
                                 a TLS-terminating proxy in front: @443)
  --tls-listen ADDR:PORT[@PORT]  HTTPS on ADDR:PORT; needs --cert and --key
  --cert FILE                    certificate chain (PEM) for --tls-listen
  --key FILE                     private key (PEM) for --tls-listen
  --tls-priorities STRING        GnuTLS priority string for --tls-listen (default:
                                 TLS 1.2 and 1.3 only, AEAD ciphers with ECDHE)
  HTTPS and SERVER_PORT_SECURE are on for a TLS listener and for a reported 443.

Content:
  --mount URLPATH=FILE           load the extension FILE and give it every request
                                 whose path is URLPATH or begins with URLPATH/
                                 (repeatable), e.g. /scripts/lumoweb.dll=lumoweb.so
  --docroot DIR                  serve static files from DIR (GET and HEAD only,
                                 no directory listings, nothing outside DIR)

Limits:
  --threads N                    at most N requests inside extensions at once;
                                 more wait for a free place (default and most: 32,
                                 the size of an extension's pool of instances)
  --max-connections N            open connections at most, per listener (default 256)
  --max-connections-per-ip N     open connections at most from one client address
                                 (default 64); more are refused at accept
  --max-body BYTES               larger request bodies get 413 (default 1048576)
  --timeout SECONDS              close a connection idle this long (default 30)
  --header-timeout SECONDS       close, without an answer, a connection whose request
                                 line and headers are not all in this long after the
                                 accept or the previous answer (default 10)
  The request line and headers may take about 32 KiB together (at most a few
  hundred header lines); a longer request line gets 414, longer headers get 431.
  --restrict PATH=CIDR[,CIDR...] requests whose path begins with PATH (letter case
                                 ignored) from other addresses get 403 (repeatable)

Reverse proxies:
  --trusted-proxy CIDR[,CIDR...] requests from these addresses are believed about the
                                 client: its address (for REMOTE_ADDR, --restrict and
                                 the access log), scheme, host and port come from
                                 Forwarded, or else X-Forwarded-For, -Proto, -Host and
                                 -Port (repeatable); malformed values get 400. These
                                 addresses have no --max-connections-per-ip limit

Logging and operations:
  --access-log FILE              append the combined log format to FILE; SIGHUP
                                 reopens it (for log rotation)
  --health PATH                  GET or HEAD on PATH answers 200 "ok" while the host
                                 serves and 503 while it stops; no extension is
                                 called and nothing is written to the access log
  --metrics PATH                 GET on PATH answers the host's metrics in the
                                 Prometheus text format (keep it local with --restrict)
  --check                        load the configuration and every extension, print
                                 each problem found as one line, and exit: 1 when a
                                 line is an error, 0 otherwise; binds no port

Configuration:
  --config FILE                  read options from FILE first: one a line, the long
                                 name without its dashes, a space and the value
                                 ("listen 127.0.0.1:8080"); blank lines and lines
                                 beginning with # are skipped. Options given on the
                                 command line are applied after the file's
  --version                      show the version and those of the libraries
  --help                         show this text

SIGHUP reopens the access log. SIGINT or SIGTERM stops the server: it accepts no
new connections, lets requests in flight finish, calls TerminateExtension and
unloads the extensions.
The host's lines on standard output and standard error begin with the local time
(ISO 8601), except under systemd (JOURNAL_STREAM set), whose journal stamps them.
Exit status: 0 after a clean stop, 1 after a second stop signal or an unforeseen
error, 2 when the server cannot start (a bad option or configuration file line
among them: FILE:LINE: reason). The manual page lumohost(8) has the details.
)";
}

std::string VersionText() {
  // The host links libmicrohttpd only; libtiff and libvips are the extensions' own, so
  // their versions are the ones the package was built against.
  return std::string("lumohost " LUMO_VERSION "\n") + "libmicrohttpd " + MHD_get_version() +
         "\n"
         "libtiff " LUMO_TIFF_VERSION " (built against)\n"
         "libvips " LUMO_VIPS_VERSION " (built against)\n";
}

}  // namespace lumo::host
