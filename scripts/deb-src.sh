#!/usr/bin/env bash
# Adds the deb-src entry through which scripts/build-mbedtls-windows.sh
# fetches Debian's own mbedtls source (apt-get source), unless it is there.
# Run as root. Exit status 0 when it added the entry (apt-get update is then
# due), 1 when it was already there.
set -euo pipefail
deb_src=/etc/apt/sources.list.d/kelvanehttpagent-deb-src.sources
[ -e "$deb_src" ] && exit 1
. /etc/os-release
cat > "$deb_src" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME:-bookworm}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
