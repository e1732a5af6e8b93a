#!/usr/bin/env bash
# clang-tidy 14 with the checks of .clang-tidy over the tree's sources, compiled as the build
# compiles them (its compile_commands.json); fails on any finding.
#   scripts/tidy.sh [BUILD_DIR]          # the .cpp files changed since main (committed or not);
#                                        # a changed header brings the .cpp files that include it
#   scripts/tidy.sh [BUILD_DIR] --all    # every source file of src/, tests/, bench/ and fuzz/
#
# A file that passed is not checked again while nothing it is made of has changed: its key is
# the hash of clang's preprocessed text of it (every header it includes, the comments and so
# the NOLINT marks kept, line by line), its compile command, .clang-tidy and clang-tidy's
# version, and a key that passed is kept in TIDY_CACHE (default ~/.cache/quillpod/tidy; empty
# to check every file). Findings are never kept: a file with one is checked on every run.
# The keys do not depend on where the tree lies (its path is taken out of the text and the
# command), so .ci/tidy-passed, committed with the tree, carries the keys of a whole clean
# run to a fresh clone: CI then checks only the files whose key it does not hold. Refresh it
# with TIDY_RECORD=1 scripts/tidy.sh build --all (written only when every file passes).
# TIDY_JOBS clang-tidy processes at once (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mode=${2:-changed}
db=$build/compile_commands.json
[ -f "$db" ] || { echo "tidy: no $db; build first (scripts/build.sh)" >&2; exit 2; }

# The sources the build knows, relative to the tree (generated moc and resource files left out).
mapfile -t known < <(python3 -c '
import json, os, sys
root = os.getcwd() + "/"
for e in json.load(open(sys.argv[1])):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(root) and "_autogen/" not in f and "/qrc_" not in f:
        print(f[len(root):])
' "$db" | sort -u)

if [ "$mode" = --all ]; then
  files=("${known[@]}")
else
  base=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
  mapfile -t changed < <({ git diff --name-only "$base"; git ls-files --others --exclude-standard; } |
    grep -E '^(src|tests|bench|fuzz)/.*\.(cpp|h)$' | sort -u)
  files=()
  for f in "${changed[@]}"; do
    [ -f "$f" ] || continue
    if [[ $f == *.h ]]; then
      # The sources that include the header by its path from src/ or from tests/.
      inc=${f#src/}
      inc=${inc#tests/}
      for k in "${known[@]}"; do grep -qF "#include \"$inc\"" "$k" && files+=("$k"); done
    else
      files+=("$f")
    fi
  done
  mapfile -t files < <(printf '%s\n' "${files[@]}" | grep . | sort -u | comm -12 - <(printf '%s\n' "${known[@]}"))
fi
if ((${#files[@]} == 0)); then
  echo "tidy: nothing to check"
  exit 0
fi
read -r -d '' runner <<'PY' || true
import concurrent.futures, hashlib, json, os, re, shlex, subprocess, sys

build = sys.argv[1]
files = sys.argv[2:]
cache = os.environ.get("TIDY_CACHE", "")
record = os.environ.get("TIDY_RECORD") == "1"
manifest = ".ci/tidy-passed"
passed = set()
if cache and os.path.exists(manifest):
    with open(manifest) as f:
        passed = {l.strip() for l in f if l.strip()}
jobs = int(os.environ.get("TIDY_JOBS") or os.cpu_count() or 1)
tidy = "clang-tidy"
# gcc's flags that clang does not know are left to gcc.
extra = ["--extra-arg=-Wno-unknown-warning-option"]
noise = re.compile(r"^([0-9]+ warnings? generated|Suppressed [0-9]+ warnings|Use -header-filter|Use -system-headers)")

root = os.getcwd()
commands = {}
for e in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = os.path.relpath(os.path.normpath(os.path.join(e["directory"], e["file"])), root)
    commands[path] = e

version = subprocess.run([tidy, "--version"], capture_output=True, text=True, check=True).stdout
clangxx = "clang++-" + re.search(r"version ([0-9]+)", version).group(1)
common = hashlib.sha256()
common.update(version.encode())
common.update(" ".join(extra).encode())
with open(".clang-tidy", "rb") as f:
    common.update(f.read())


def key(path):
    """The file's key, or None when it cannot be made (the file is then always checked)."""
    e = commands[path]
    args = shlex.split(e["command"]) if "command" in e else list(e["arguments"])
    cpp = [clangxx, "-Wno-unknown-warning-option"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif a in ("-c", "-MD", "-MMD") or a == e["file"]:
            pass
        else:
            cpp.append(a)
    cpp += ["-E", "-C", e["file"]]
    out = subprocess.run(cpp, cwd=e["directory"], capture_output=True)
    if out.returncode != 0:
        return None
    # The tree's own path (in line marks, __FILE__, -I and -o) is not part of what is checked.
    here = root.encode()
    h = common.copy()
    h.update(json.dumps(args).replace(root, "@").encode())
    h.update(out.stdout.replace(here, b"@"))
    return h.hexdigest()


def check(path, k):
    run = subprocess.run([tidy, "-p", build, "--quiet", *extra, path], capture_output=True, text=True)
    said = [l for l in (run.stdout + run.stderr).splitlines() if not noise.match(l)]
    if run.returncode == 0 and k and cache:
        open(os.path.join(cache, k), "w").close()
    return run.returncode, said


with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    keys = dict(zip(files, pool.map(key, files))) if cache else dict.fromkeys(files)
    if cache:
        os.makedirs(cache, exist_ok=True)
    due = []
    for path in files:
        k = keys[path]
        if k and k in passed:
            pass
        elif k and os.path.exists(os.path.join(cache, k)):
            os.utime(os.path.join(cache, k))
        else:
            due.append(path)
    # The biggest first, so that the last few to finish are short ones.
    due.sort(key=lambda p: -os.path.getsize(p))
    print(f"tidy: {len(files)} files, {len(files) - len(due)} unchanged since they passed, {len(due)} to check",
          flush=True)
    status = 0
    for (code, said) in pool.map(lambda p: check(p, keys[p]), due):
        if said:
            print("\n".join(said), file=sys.stderr, flush=True)
        if code != 0:
            status = 1
if record and status == 0 and cache and all(keys.values()):
    os.makedirs(os.path.dirname(manifest), exist_ok=True)
    with open(manifest, "w") as f:
        f.write("".join(k + "\n" for k in sorted(set(keys.values()))))
    print(f"tidy: {manifest} holds the keys of these {len(files)} files", flush=True)
if cache:
    # Keys not used for a month are of files long changed.
    import time
    old = time.time() - 30 * 86400
    for name in os.listdir(cache):
        p = os.path.join(cache, name)
        if os.path.getmtime(p) < old:
            os.remove(p)
sys.exit(status)
PY
# Only a run over every file may rewrite the record of a clean tree.
[ "$mode" = --all ] || TIDY_RECORD=
export TIDY_RECORD
start=$SECONDS
status=0
TIDY_CACHE=${TIDY_CACHE-${XDG_CACHE_HOME:-$HOME/.cache}/quillpod/tidy} python3 -c "$runner" "$build" "${files[@]}" ||
  status=$?
echo "tidy: $((SECONDS - start)) s"
exit $status
