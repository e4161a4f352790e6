#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the benchmarks and the
# fuzz targets need. Quick when everything is present: apt-get runs only when a
# package is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libicu-dev libexpat1-dev libssl-dev
  libgeos-dev libproj-dev proj-data proj-bin sqlite3 libsqlite3-dev
  zlib1g-dev libfreexl-dev gdal-bin unzip time
  libcurl4-openssl-dev libcpp-httplib-dev
  libfreetype-dev libcairo2-dev libpng-dev
  libtiff-dev libdeflate-dev libjpeg62-turbo-dev libwebp-dev libqpdf-dev libpoppler-cpp-dev
  libflatbuffers-dev flatbuffers-compiler
  python3-mapnik
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
