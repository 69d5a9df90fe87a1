#!/usr/bin/env bash
# The library's main job through the command-line host: builds a small sample
# Android WhatsApp store from tools/demo/sample-msgstore.sql, converts it to iOS
# (RestoreWhatsApp, type 2) and shows a short summary of the new store and the
# media list. Everything is made in a temporary folder, removed on the way out
# unless --keep is given (then its paths are printed).
#   tools/demo.sh [BUILD_FOLDER] [--keep]
set -euo pipefail
build="build"
keep=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    *) build="$arg" ;;
  esac
done
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ferrywell-demo-XXXXXX")"
if [ "$keep" -eq 0 ]; then
  trap 'rm -rf -- "$work"' EXIT
fi
src="$work/android"
out="$work/ios"
mkdir -p "$src/apps/com.whatsapp/db" "$out"
sqlite3 "$src/apps/com.whatsapp/db/msgstore.db" < "$here/demo/sample-msgstore.sql"

"$build/ferrywell_host" --lib "$build/lib_ferrywell.so" --log "$work" --request whatsapp --type 2 \
  --in "$src" --out "$out" > "$work/media-list.json"

store="$out/7c7fba66680ef796b916b067077cc246adacf01d"
echo
if [ "$keep" -eq 1 ]; then
  echo "Android store: $src/apps/com.whatsapp/db/msgstore.db"
  echo "iOS store (ChatStorage.sqlite under its backup file id): $store"
  echo "media list (the host's copy instructions): $work/media-list.json"
  echo "log: $work/TidewellData.log"
fi
echo "chats:    $(sqlite3 "$store" 'SELECT count(*) FROM ZWACHATSESSION')"
echo "messages: $(sqlite3 "$store" 'SELECT count(*) FROM ZWAMESSAGE') of $(sqlite3 "$src/apps/com.whatsapp/db/msgstore.db" 'SELECT count(*) FROM message')"
python3 - "$work/media-list.json" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
files = [e for e in entries if e["ios_type"] == 0]
print("media entries: %d (%d files, %d folders)" % (len(entries), len(files), len(entries) - len(files)))
for e in files:
    source = e.get("local_path") or e.get("an_device_path") or "(none)"
    print("  %s <- %s" % (e["ios_device_path"], source))
PY
echo "per chat:"
sqlite3 -separator '  ' "$store" "SELECT '  ' || c.ZPARTNERNAME, c.ZCONTACTJID, count(m.Z_PK) || ' messages' FROM ZWACHATSESSION c LEFT JOIN ZWAMESSAGE m ON m.ZCHATSESSION = c.Z_PK GROUP BY c.Z_PK ORDER BY c.Z_PK"
if [ "$keep" -eq 0 ]; then
  echo "(the demo's folder $work is removed; tools/demo.sh $build --keep keeps it)"
fi
