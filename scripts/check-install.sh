#!/usr/bin/env bash
# Checks what Quillpod installs, as a packager and a user meet it:
#  1. a Release build configured for /usr (tests and benchmarks off) in ${BUILD_DIR:-build-pkg};
#  2. `cmake --install` into a staging directory (DESTDIR): the file list against
#     packaging/install-manifest.txt, the icon sizes, desktop-file-validate, appstreamcli
#     validate and the man pages through `man -l`;
#  3. `cpack -G DEB`: the package's name, its control fields (dependencies from shlibdeps,
#     the input-method recommends) and its file list, owners and modes;
#  4. the package unpacked into a clean prefix that is not writable: `quillpod-send --help`,
#     `man -l`, a dry run that keeps its home under ~/.config/Quillpod, and the window program
#     started offscreen, which must read the installed telnum.dat and Qt's Japanese texts;
#     as root and again as the unprivileged user nobody.
#  5. only with QP_CHECK_CHROOT=1 (downloads about 400 MB, several minutes): a fresh Debian 12
#     made by mmdebstrap, where `apt install ./quillpod_*.deb` must bring everything in and
#     `quillpod-send --help`, `man quillpod-send` and the offscreen window program must work.
# The .deb is left in the build directory. Installs what it needs with scripts/install-deps.sh.
#   scripts/check-install.sh
set -euo pipefail
# Under pipefail "producer | grep -q" can fail although grep found its line: grep leaves at the
# first match and the producer, still writing, dies of SIGPIPE. So a check reads all of it
# (grep ... >/dev/null).
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-pkg}
scripts/install-deps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "check-install: FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
expected=$work/expected
grep -v '^#' packaging/install-manifest.txt | sed '/^$/d' | sort >"$expected"

step "build (Release, prefix /usr) in $build"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUILLPOD_TESTS=OFF -DQUILLPOD_BENCHMARKS=OFF "${launcher[@]}" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" -j"$(nproc)" >"$work/build.log" || { tail -50 "$work/build.log"; fail "build"; }

step "staged install"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" >/dev/null
(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$work/staged"
diff -u "$expected" "$work/staged" || fail "the staged install differs from packaging/install-manifest.txt"
echo "$(wc -l <"$work/staged") files as listed"

for png in "$stage"/usr/share/icons/hicolor/*x*/apps/quillpod.png; do
  size=$(basename "$(dirname "$(dirname "$png")")") # NxN
  file "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "$png is not a ${size} PNG: $(file -b "$png")"
done
tests/packaging/validate.sh desktop "$stage/usr/share/applications/quillpod.desktop"
tests/packaging/validate.sh metainfo "$stage"/usr/share/metainfo/*.metainfo.xml
tests/packaging/validate.sh man "$stage"/usr/share/man/man1/quillpod.1.gz "$stage"/usr/share/man/man1/quillpod-send.1.gz

step "Debian package"
version=$(sed -n 's/^project(Quillpod VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
rm -f "$build"/quillpod_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$build/quillpod_${version}_${arch}.deb
[ -f "$deb" ] || fail "cpack made $(ls "$build"/*.deb 2>/dev/null || echo nothing), not $deb"
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I cannot read $deb"
dpkg-deb -f "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillpod ] || fail "Package is not quillpod"
[ "$(field Version)" = "$version" ] || fail "Version is not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is not $arch"
depends=$(field Depends) recommends=$(field Recommends)
# From dpkg-shlibdeps: the Qt libraries with a version floor, and the C library.
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6keychain1 libc6 libstdc++6; do
  [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks $lib (>= ...) from shlibdeps: $depends"
done
for pkg in qt6-qpa-plugins qt6-wayland qt6-translations-l10n libsecret-1-0; do
  [[ ", $depends," == *", $pkg,"* ]] || fail "Depends lacks $pkg: $depends"
done
for pkg in fcitx5-frontend-qt6 fcitx5-mozc; do
  [[ ", $recommends," == *", $pkg,"* ]] || fail "Recommends lacks $pkg: $recommends"
done
# Every package named there exists in this Debian release, as a real or a virtual package.
in_archive() {
  apt-cache show "$1" >/dev/null 2>&1 ||
    apt-cache showpkg "$1" 2>/dev/null | sed -n '/^Reverse Provides:/,$p' | tail -n +2 | grep . >/dev/null
}
for pkg in $(tr ',|' '\n\n' <<<"$depends, $recommends, $(field Suggests)" | sed 's/(.*//' | tr -d ' ' | sort -u); do
  in_archive "$pkg" || fail "$pkg, named in the control fields, is not in the archive"
done
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | sort >"$work/packaged"
diff -u "$expected" "$work/packaged" || fail "the package's files differ from packaging/install-manifest.txt"
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" || fail "files not owned by root"
awk '$1 ~ /^-/ && $6 ~ /usr\/bin\// && $1 != "-rwxr-xr-x" { print; bad = 1 }
     $1 ~ /^-/ && $6 !~ /usr\/bin\// && $1 != "-rw-r--r--" { print; bad = 1 }
     $1 ~ /^d/ && $1 != "drwxr-xr-x" { print; bad = 1 } END { exit bad }' "$work/contents" ||
  fail "unexpected file modes"
echo "$deb: $(wc -l <"$work/packaged") files, $(du -h "$deb" | cut -f1)"

step "the package in a clean prefix"
root=$work/root
dpkg-deb -x "$deb" "$root"
# QtKeychain and what it brings are the keyring module's alone, opened when a password is
# asked for; the programs find the module relative to themselves, wherever the prefix lies.
for program in quillpod quillpod-send; do
  dynamic=$(readelf -d "$root/usr/bin/$program")
  grep -q 'Library runpath: \[\$ORIGIN/../lib/quillpod\]' <<<"$dynamic" ||
    fail "$program's run path is not \$ORIGIN/../lib/quillpod: $(grep -i path <<<"$dynamic")"
  ! grep -q 'NEEDED.*keychain' <<<"$dynamic" || fail "$program links QtKeychain itself"
done
readelf -d "$root/usr/lib/quillpod/libquillpod-keyring.so" | grep 'NEEDED.*libqt6keychain' >/dev/null ||
  fail "the keyring module does not link QtKeychain"
# send_with_login COMMAND...: a send that needs a password and has no way to get one but the
# keyring; COMMAND runs quillpod-send. Sets out (what it said) and rc (its status).
send_with_login() {
  rc=0
  out=$("$@" -t 09012345678@jp-t.ne.jp --from me@example.org --server 127.0.0.1 --port 9 --security starttls \
    --user me 2>&1 <<<'hi') || rc=$?
}
bare=$work/no-module
cp -a "$root" "$bare"
rm "$bare/usr/lib/quillpod/libquillpod-keyring.so"
send_with_login env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 "$bare/usr/bin/quillpod-send"
[ "$rc" = 2 ] && grep -q 'the keyring module cannot be loaded' <<<"$out" ||
  fail "without its keyring module quillpod-send said (status $rc): $out"
rm -rf "$bare"
chmod -R a-w "$root"
home_ini=$'[Configuration]\r\nMyAddress=me@example.org\r\nServer=127.0.0.1\r\n[Application]\r\nVer='"$version"$'\r\n'
# run USER: the checks of an installed program for one user (root or nobody).
run_as() {
  local user=$1 home=$work/home-$1
  mkdir -p "$home"
  chown "$user" "$home"
  local -a as=()
  [ "$user" = root ] || as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
  in_env() { "${as[@]}" env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 "$@"; }

  in_env "$root/usr/bin/quillpod-send" --help >"$work/help" || fail "$user: quillpod-send --help failed"
  grep -q '^Usage: quillpod-send \[options\] \[FILE\]' "$work/help" || fail "$user: --help: $(head -2 "$work/help")"
  in_env "$root/usr/bin/quillpod-send" --version | grep -x "quillpod-send (Quillpod) $version" >/dev/null ||
    fail "$user: --version"
  in_env man -l "$root/usr/share/man/man1/quillpod-send.1.gz" 2>&1 | grep -- '--dry-run' >/dev/null ||
    fail "$user: man -l quillpod-send.1.gz"

  # The home of an installed program is ~/.config/Quillpod, never its bin directory.
  out=$(printf 'こんにちは' | in_env "$root/usr/bin/quillpod-send" --dry-run -t 09012345678@jp-t.ne.jp \
    --from me@example.org --server 127.0.0.1) || fail "$user: the dry run failed"
  grep -q '^count [0-9]* of 384$' <<<"$out" || fail "$user: dry run printed: $out"
  [ -d "$home/.config/Quillpod" ] || fail "$user: no home made under ~/.config/Quillpod"
  [ "$(ls "$root/usr/bin")" = "$(printf 'quillpod\nquillpod-send')" ] ||
    fail "$user: something was written beside the programs: $(ls "$root/usr/bin")"

  # The keyring module, found through the programs' run path in the unpacked prefix: with
  # no session bus the keyring's own words come back, not the loader's.
  send_with_login in_env "$root/usr/bin/quillpod-send"
  [ "$rc" = 2 ] && grep -q 'no keyring answers (' <<<"$out" && ! grep -q 'keyring module' <<<"$out" ||
    fail "$user: quillpod-send with a login and no password source (status $rc): $out"

  # The window program, offscreen, for a few seconds: its prefix table comes from the
  # installed share/quillpod, Qt's texts from the Japanese catalogue; it must still be running
  # when it is stopped.
  printf '%s' "$home_ini" >"$home/.config/Quillpod/Quillpod.Ini"
  : >"$home/.config/Quillpod/Quillpod.log"
  chown -R "$user" "$home"
  rc=0
  in_env QT_QPA_PLATFORM=offscreen timeout -s TERM 4 \
    strace -f -qq -e trace=openat -o "$home/trace" "$root/usr/bin/quillpod" 2>"$home/gui.log" || rc=$?
  [ "$rc" = 124 ] || { cat "$home/gui.log"; fail "$user: quillpod ended by itself (status $rc) within 4 s"; }
  grep -q "\"$root/usr/share/quillpod/telnum.dat\", O_RDONLY.* = [0-9]" "$home/trace" ||
    fail "$user: quillpod did not read $root/usr/share/quillpod/telnum.dat"
  grep -q 'qtbase_ja.qm", O_RDONLY.* = [0-9]' "$home/trace" || fail "$user: quillpod did not read qtbase_ja.qm"
  grep -q "Ver=$version" "$home/.config/Quillpod/Quillpod.Ini" || fail "$user: the home's Quillpod.Ini was lost"
  echo "$user: --help, --version, man -l, home $home/.config/Quillpod, telnum.dat and qtbase_ja.qm: ok"
}
command -v strace >/dev/null || fail "strace is missing"
run_as root
run_as nobody

if [ "${QP_CHECK_CHROOT:-0}" = 1 ]; then
  step "a fresh Debian 12 (mmdebstrap)"
  command -v mmdebstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null
  chroot=$work/debian12
  mmdebstrap --quiet --variant=apt --mode=root --include=man-db bookworm "$chroot" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap"; }
  cp "$deb" "$chroot/tmp/"
  cp /etc/resolv.conf "$chroot/etc/resolv.conf"
  mount -t proc proc "$chroot/proc"
  trap 'umount "$chroot/proc" 2>/dev/null || true; rm -rf "$work"' EXIT
  chroot "$chroot" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./tmp/$(basename "$deb")" \
    >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; fail "apt install ./$(basename "$deb") in a fresh Debian 12"; }
  grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$work/apt.log"
  chroot "$chroot" sh -ec '
    useradd -m tester
    su tester -c "quillpod-send --help" | grep -q "^Usage: quillpod-send"
    MANWIDTH=80 man quillpod-send | grep -q -- "--dry-run"
    su tester -c "echo こんにちは | quillpod-send --dry-run -t 09012345678@jp-t.ne.jp --from me@example.org --server 127.0.0.1" |
      grep -q "^count [0-9]* of 384$"
    rc=0
    su tester -c "QT_QPA_PLATFORM=offscreen timeout 4 quillpod" 2>/dev/null || rc=$?
    [ "$rc" = 124 ]' || fail "the program in the fresh Debian 12"
  echo "fresh Debian 12: apt install, quillpod-send --help, man quillpod-send, a dry run and the window program: ok"
fi
echo "check-install: all checks passed"
