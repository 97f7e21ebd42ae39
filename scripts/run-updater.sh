#!/usr/bin/env bash
# Installs what building the updater needs (the run set: no test tools), builds the updater
# alone, with dfu-util staged beside it, and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run
"$root/scripts/build.sh" --target ZELSynthFirmwareUpdater "$root/build"
exec "$root/build/ZELSynthFirmwareUpdater_artefacts/RelWithDebInfo/ZEL Synth Firmware Updater"
