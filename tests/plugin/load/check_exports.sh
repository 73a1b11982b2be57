#!/usr/bin/env bash
# The plug-in exports get_providers and nothing else of its own; the framework's symbols
# are left for the controller process to provide.
set -euo pipefail
lib="$1"
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(_init|_fini|__bss_start|_edata|_end)$' || true)
if [ "$defined" != "get_providers" ]; then
  echo "exported definitions other than get_providers:" >&2
  echo "$defined" >&2
  exit 1
fi
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}')
for symbol in _ZN8SPModbusC2Ev vexa_check_confirmation vexa_compute_data_length_after_meta; do
  grep -qx "$symbol" <<<"$undefined" || { echo "$symbol should come from the host" >&2; exit 1; }
done
echo "exports ok"
