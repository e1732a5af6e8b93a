# Sourced by the benchmark scripts: a scratch directory $work, removed when the script ends,
# and bench/tools/smtp_sink servers that end with it. Set $sink to the smtp_sink program first.
#
#   start_sink NAME [smtp_sink options...]   starts a server on a free port, sets port_NAME;
#                                            its output is $work/NAME.log, its errors NAME.err
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
start_sink() {
    local name=$1
    shift
    mkfifo "$work/$name.stdin"
    "$sink" "$@" <"$work/$name.stdin" >"$work/$name.log" 2>"$work/$name.err" &
    pids+=($!)
    eval "exec {fd_$name}>\"\$work/\$name.stdin\"" # held open: the server ends with the script
    local _
    for _ in $(seq 200); do
        grep -q '^PORT ' "$work/$name.log" 2>/dev/null && break
        sleep 0.05
    done
    local port
    port=$(awk '/^PORT /{print $2}' "$work/$name.log")
    [ -n "$port" ] || { echo "smtp_sink $name did not start: $(cat "$work/$name.err")" >&2; exit 1; }
    eval "port_$name=$port"
}
