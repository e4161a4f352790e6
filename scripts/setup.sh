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
  # The planar union tests compare with GEOS's own geosop.
  geos-bin
  # The command-line tests read the tool listing back through jq, as a user would.
  jq
  zlib1g-dev libfreexl-dev gdal-bin unzip time
  # OpenStreetMap PBF fixtures and the PBF benchmark peer.
  osmium-tool
  # DXF fixtures are drawn with ezdxf (run by /usr/bin/python3).
  python3-ezdxf
  # The kriging tests solve the same systems with numpy (run by /usr/bin/python3).
  python3-numpy
  # gdal_calc.py and the raster tests' GDAL scripts (run by /usr/bin/python3).
  python3-gdal
  # The trend tests compare with SciPy's kendalltau and theilslopes, the route
  # tests with NetworkX's shortest paths (both run by /usr/bin/python3).
  python3-scipy python3-networkx
  # The skills catalogue benchmark's peer reads SKILL.md front matter with PyYAML.
  python3-yaml
  # PostGIS tables are read through libpq; the live-database tests start a
  # PostgreSQL 15 server with PostGIS 3 of their own (tests/tools/postgres_fixture.sh).
  libpq-dev postgresql-15 postgresql-15-postgis-3 openssl
  # MySQL and MariaDB tables are read through libmariadb (Connector/C); the
  # live-database tests start a MariaDB server of their own
  # (tests/tools/mariadb_fixture.sh).
  libmariadb-dev mariadb-server mariadb-client
  # SQL Server's integrated sign-in (Kerberos) goes through GSSAPI.
  libkrb5-dev
  # SQL Server has no Debian package: the tests use a loopback fake TDS server
  # of ours, which FreeTDS's tsql (a client only) checks.
  freetds-bin
  libcurl4-openssl-dev libcpp-httplib-dev libbrotli-dev libzstd-dev
  libfreetype-dev libcairo2-dev libpng-dev
  libtiff-dev libdeflate-dev libjpeg62-turbo-dev libwebp-dev libqpdf-dev libpoppler-cpp-dev
  # Layout pictures may be GIFs.
  libgif-dev
  # The layout writers' files are checked by the real readers: poppler's
  # pdfinfo and pdftoppm, qpdf, librsvg's rsvg-convert and libxml2's xmllint.
  poppler-utils qpdf librsvg2-bin libxml2-utils
  libflatbuffers-dev flatbuffers-compiler
  # Parquet pages compress with Snappy, gzip, Zstandard, Brotli or LZ4; LAZ
  # chunks decode in parallel on oneTBB.
  libsnappy-dev liblz4-dev libtbb-dev
  python3-mapnik
  clang libclang-rt-14-dev
  # WebAssembly plugins run on wabt's interpreter (libwabt.a and its headers);
  # its wat2wasm builds the test modules and wasm-interp is the benchmark's
  # peer. The C test plugin is built by clang with lld's wasm-ld.
  wabt lld
  # make format and the format test.
  clang-format
  python3-botocore
  nginx-light
  # The network namespaces the fetch and end-to-end tile tests run in
  # (tests/tools/netns.sh, netns_public.sh): `ip` and `unshare`.
  iproute2 util-linux
  # The shared web map pages are opened offline in headless Chromium (file
  # pages only; each check starts it and it exits).
  chromium
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Installing the server makes Debian create, and where it can start, a
  # cluster of its own; the tests start a throwaway one, so this one is
  # stopped again rather than left running.
  if [[ " ${missing[*]} " == *" postgresql-15 "* ]] && command -v pg_ctlcluster >/dev/null 2>&1; then
    $sudo pg_ctlcluster 15 main stop >/dev/null 2>&1 || true
  fi
  # The same for the MariaDB server Debian starts after installing it.
  if [[ " ${missing[*]} " == *" mariadb-server "* ]]; then
    if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet mariadb 2>/dev/null; then
      $sudo systemctl stop mariadb >/dev/null 2>&1 || true
    elif command -v service >/dev/null 2>&1; then
      $sudo service mariadb stop >/dev/null 2>&1 || true
    fi
  fi
fi

# The S3 tests talk to a local fake S3 server (node), kept in a fixed prefix.
# The tests run `node`, the install runs `npm`: Debian's packages bring both
# where neither came with the machine (a node that bundles npm is kept as is).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: node or npm is still missing; the S3 server tests need both" >&2
  exit 1
fi
node_prefix=/opt/orvella-node
# npm_package NAME VERSION: installs one package into the prefix unless that
# version is there already.
npm_package() {
  local installed
  installed=$(node -p "require('$node_prefix/node_modules/$1/package.json').version" 2>/dev/null || true)
  if [ "$installed" != "$2" ]; then
    echo "setup: installing $1@$2 into $node_prefix"
    $sudo mkdir -p "$node_prefix"
    $sudo npm install --prefix "$node_prefix" --no-audit --no-fund --loglevel=error "$1@$2"
  fi
}
# The fake S3 server of the object-store tests, and the independent PMTiles
# reader the archive tests check our bytes and answers with.
npm_package s3rver 3.7.1
npm_package pmtiles 4.5.0
# The independent vector-tile reader (CommonJS) that the tile decoding tests
# and benchmark compare our decoder with, and the protobuf reader it runs on.
npm_package @mapbox/vector-tile 1.3.1
npm_package pbf 3.2.1
# The oracles of the streamed formats: Parquet readers and writers that make
# and check fixtures of every encoding and compression, the FlatGeobuf
# reference reader, and a LAS/LAZ decoder.
npm_package hyparquet 1.33.0
npm_package hyparquet-writer 0.17.0
npm_package parquet-wasm 0.8.0
npm_package flatgeobuf 4.6.0
npm_package @loaders.gl/las 4.5.1
# The Khronos glTF validator that the web scene tests check written scenes with.
npm_package gltf-validator 2.0.0-dev.3.10
# An independent shapefile reader that the shapefile export is read back with.
npm_package shapefile 0.6.6
# Independent readers of the KML and GPX exports (togeojson over xmldom's DOM
# parser) and of encoded polylines.
npm_package @tmcw/togeojson 7.1.4
npm_package @xmldom/xmldom 0.9.12
npm_package @mapbox/polyline 1.2.1
# The A5 pentagonal grid's reference library: the oracle of our own A5 cells,
# boundaries and point counts.
npm_package a5-js 1.0.0
# The TDS client that checks the fake SQL Server of the tests beside tsql.
npm_package tedious 19.1.3
# MapLibre's own style validator (gl-style-validate), which the shared web
# styles are checked with.
npm_package @maplibre/maplibre-gl-style-spec 27.4.0
# OpenAI's own client library, pointed at the fake model servers of the
# assistant's tests: it must read the same text and tool calls from each
# streamed reply as our reader does (6.x: the last line that runs on Node 20).
npm_package openai 6.49.0
# Anthropic's and Google's own client libraries, checked against the same fake
# servers for the Messages and Gemini streams (the last releases that run on
# Node 20).
npm_package @anthropic-ai/sdk 1.24.0
npm_package @google/genai 2.32.0
# An independent verifier of JSON web tokens: the id tokens the ChatGPT
# sign-in accepts and refuses are checked against its jwtVerify, and the
# id-token benchmark runs it beside ours.
npm_package jose 6.3.1
# The Model Context Protocol's own client and server library: its client
# drives the mcp subcommand in the tests (its schema checks apply to every
# answer), and its server is the benchmark's peer.
npm_package @modelcontextprotocol/sdk 1.32.3
