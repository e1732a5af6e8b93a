#!/usr/bin/env bash
# Installs, from Debian's archive, everything needed to build, run and test Quillpod.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib/apt-install.sh"
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libssl-dev openssl
  # the desktop keyring (QtKeychain over libsecret); its tests run gnome-keyring in a private
  # D-Bus session
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus dbus-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-ipafont-gothic
  # emoji in the body, the preview and the log viewer (and in their screenshots)
  fonts-noto-color-emoji
  python3 python3-aiosmtpd
  xvfb xauth openbox xdotool x11-utils imagemagick
  curl sharutils clang-format clang-tidy
  # Qt's Japanese texts, loaded at start-up
  qt6-translations-l10n
  # packaging: icons, the Debian package, the validators, the installed-program checks
  librsvg2-bin dpkg-dev file desktop-file-utils appstream man-db bash-completion strace locales
  # Japanese input under test: fcitx5 with Mozc through the Qt 6 front end, read back over AT-SPI
  fcitx5 fcitx5-frontend-qt6 fcitx5-mozc dbus dbus-x11 at-spi2-core python3-pyatspi
  # Wayland under test: Weston's headless compositor and Qt's Wayland platform plugin
  weston qt6-wayland
  # a second real mail server for the charset tests: a private Postfix instance (as root only)
  postfix
)
# Postfix installed without a mail set-up of the machine's own: the tests give theirs.
if ! dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q 'install ok installed'; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "postfix postfix/main_mailer_type select No configuration" | "${sudo[@]}" debconf-set-selections
fi
apt_install "${packages[@]}"
