#!/bin/sh
# Runs the keyring tests in a session of their own, never the desktop's:
#   run.sh secret-service TEST_PROGRAM   a private D-Bus session with gnome-keyring-daemon's
#                                        Secret Service, unlocked, in a throwaway home
#   run.sh none TEST_PROGRAM             no session bus at all (no address, no X display to
#                                        start one from, no runtime directory holding one)
# Exit 77 (skipped) when dbus-run-session or gnome-keyring-daemon is missing.
set -u
mode=$1 program=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillpod-keyring.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run" && chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
case $mode in
secret-service)
    for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
    done
    export QP_TEST_KEYRING=secret-service
    # The daemon runs in the foreground of the session's shell, which ends it whatever the tests
    # do; they start once it owns the Secret Service's name (else the bus would start a second,
    # locked one). Its login keyring lies in the scratch home.
    timeout -k 5 170 dbus-run-session -- sh -c '
        printf "pw\n" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
        daemon=$!
        trap "kill $daemon 2>/dev/null" EXIT
        tries=0
        until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
                grep -q "boolean true"; do
            tries=$((tries + 1))
            [ "$tries" -lt 100 ] || { echo "gnome-keyring-daemon did not start"; exit 1; }
            sleep 0.1
        done
        "$0" --gtest_filter="WithKeyring*"' "$program"
    ;;
none)
    export QP_TEST_KEYRING=none
    timeout -k 5 170 env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY "$program" \
        --gtest_filter="NoKeyring*"
    ;;
*)
    echo "usage: run.sh secret-service|none TEST_PROGRAM"
    exit 2
    ;;
esac
