#!/usr/bin/env bash
# Installs what is missing, builds, and starts the updater.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/ZELSynthFirmwareUpdater_artefacts/RelWithDebInfo/ZEL Synth Firmware Updater"
