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

# What building lumoweb needs.
LUMO_BUILD_PACKAGES=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  libmicrohttpd-dev libtiff-dev libvips-dev)

# lumo_build DIR [CMAKE ARGS...]: configures and builds into DIR.
lumo_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -Wno-dev "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
