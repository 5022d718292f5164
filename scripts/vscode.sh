#!/usr/bin/env bash
# The VS Code extension (editors/vscode/): installs its npm packages (those
# of its package-lock.json), bundles it and packages it into
# editors/vscode/mml2yex.vsix with @vscode/vsce.
#   scripts/vscode.sh          install and package
#   scripts/vscode.sh --test   and then test it: the grammar, and the
#                              extension against build/mml2yex (MML2YEX=...)
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in node npm python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "vscode.sh: $tool is missing (Debian: apt-get install nodejs npm python3)" >&2
    exit 1
  fi
done
dir=editors/vscode

# npm ci again only when the lock file changed since the last install.
if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$dir" && npm ci --no-audit --no-fund)
  cp "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"
fi
(cd "$dir" && npm run --silent package </dev/null >/dev/null)
# The package holds what the manifest names.
python3 - "$dir/mml2yex.vsix" "$dir/package.json" <<'PY'
import json, sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
manifest = json.load(open(sys.argv[2]))
wanted = [manifest["main"]]
wanted += [g["path"] for g in manifest["contributes"]["grammars"]]
wanted += [l["configuration"] for l in manifest["contributes"]["languages"]]
missing = [w for w in wanted if "extension/" + w.removeprefix("./") not in names]
if missing:
    sys.exit(f"{sys.argv[1]}: the package lacks {', '.join(missing)}")
PY
size=$(wc -c < "$dir/mml2yex.vsix")
echo "$dir/mml2yex.vsix: $((size / 1024)) KiB"

if [ "${1:-}" = "--test" ]; then
  export MML2YEX=${MML2YEX:-$PWD/build/mml2yex}
  cd "$dir"
  node --test-reporter=spec test/extension.test.js
  # The grammar's test tool does not end on a test file it cannot read.
  timeout 60 node_modules/.bin/vscode-tmgrammar-test 'test/*.test.mml'
fi
