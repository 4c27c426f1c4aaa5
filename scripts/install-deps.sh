#!/usr/bin/env bash
# Installs every Debian 12 package the suite needs to build, test and benchmark.
# Idempotent: packages already present are left as they are. Run as root.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config git
  # rasters, projections
  libgdal-dev gdal-bin proj-data
  # numerics
  libfftw3-dev libcgal-dev libgmp-dev libmpfr-dev liblemon-dev
  # archives and XML
  libminizip-dev zlib1g-dev libpugixml-dev
  # desktop
  qtbase5-dev qtdeclarative5-dev qtlocation5-dev qtpositioning5-dev
  libqt5opengl5-dev libqt5location5-plugins libqcustomplot-dev
  qml-module-qtlocation qml-module-qtpositioning qml-module-qtquick-controls
  qml-module-qtquick-window2 qml-module-qtquick2
  libgl1-mesa-dri
  # glyphs the installed DejaVu fonts lack: the sort marks and the plots' home buttons,
  # and the Chinese character of Coregan's AOI placeholder "kml或txt"
  fonts-symbola fonts-wqy-microhei
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth imagemagick
  # unpacking and checking test data, unpacking the EGM96 files
  unzip gzip
  # the time zones the tests run in
  tzdata
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
