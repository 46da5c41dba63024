# Installs the Debian packages that are missing, with apt-get as root.
# Usage: lumo_require_packages PACKAGE...
lumo_require_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the programs, the extensions and the sample needs (./run.sh).
# libseccomp-dev: the converter's decode worker builds its own system-call filter;
# libjpeg-dev: the converter encodes JPEG images itself.
LUMO_BUILD_PACKAGES=(build-essential cmake pkg-config zlib1g-dev libmicrohttpd-dev libgnutls28-dev libtiff-dev
  libvips-dev libjpeg-dev nlohmann-json3-dev libqpdf-dev libseccomp-dev)
# What building the tests and benchmarks needs besides (libseccomp-dev, above, also for
# the helper that confines lumohost as its service unit does: tests/e2e/confined_run.cpp).
LUMO_TEST_BUILD_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev)
# What the tests run besides: curl, openssl and python3 drive the end-to-end tests, nginx
# stands in front of the host in them; ghostscript, ImageMagick, libtiff's tools and
# libvips's (pyramids) make the converter's fixtures as files in the wild are made; qpdf
# and poppler's tools read the converter's PDF documents back.
LUMO_TEST_PACKAGES=(curl openssl python3 ca-certificates nginx ghostscript imagemagick libtiff-tools
  libvips-tools qpdf poppler-utils)
# What building and checking the Debian package needs (systemd for systemd-analyze).
LUMO_PACKAGE_PACKAGES=(debhelper dpkg-dev fakeroot lintian systemd)

# npm fetches the zoom view's pinned libraries into the build folder (web/CMakeLists.txt);
# node runs the tests' IIIF parsers. A machine with its own node and npm keeps them.
lumo_require_npm() {
  command -v npm >/dev/null && command -v node >/dev/null && return 0
  lumo_require_packages nodejs npm
}

# lumo_build DIR [CMAKE ARGS...]: configures and builds into DIR.
lumo_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -Wno-dev "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
