#!/usr/bin/env bash
# Checks that every place naming the release's version names the same one:
# the project version in CMakeLists.txt (the one the exe's version resource,
# the file names and the options popup take), the reference record that the
# project ships and ./dev run serves (server/records.json, id 3) and
# vcpkg.json. Prints the version; fails naming each place that disagrees.
# Usage: scripts/check-versions.sh [checkout folder]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
python3 - "$root" <<'PY'
import json, re, sys
root = sys.argv[1]
found = {}
cmake = open(f"{root}/CMakeLists.txt", encoding="utf-8").read()
m = re.search(r"^project\(hoopwright\s+VERSION\s+([^\s)]+)", cmake, re.M)
if not m:
    sys.exit("versions: no 'project(hoopwright VERSION ...)' in CMakeLists.txt")
version = m.group(1)
try:
    records = json.load(open(f"{root}/server/records.json", encoding="utf-8"))
    found["server/records.json (id 3)"] = next(r.get("version") for r in records if r.get("id") == 3)
except (OSError, ValueError, StopIteration, AttributeError, TypeError) as e:
    found["server/records.json (id 3)"] = f"<unreadable: {e or 'no record with id 3'}>"
try:
    found["vcpkg.json"] = json.load(open(f"{root}/vcpkg.json", encoding="utf-8")).get("version-string")
except (OSError, ValueError, AttributeError) as e:
    found["vcpkg.json"] = f"<unreadable: {e}>"
wrong = {place: v for place, v in found.items() if v != version}
if wrong:
    print(f"versions: CMakeLists.txt's project version is {version}, but:", file=sys.stderr)
    for place, v in wrong.items():
        print(f"  {place} says {v!r}", file=sys.stderr)
    print("  (one version everywhere: change them together)", file=sys.stderr)
    sys.exit(1)
print(version)
PY
