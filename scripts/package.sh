#!/usr/bin/env bash
# Builds the Debian package of the three programs (build/telvanor_VERSION_ARCH.deb) and, with
# --check, installs it on this machine, burns one virtual board with the installed telvanor-cli
# against the installed telvanor-board (no --dir: the installed program keeps its files in the
# user's data folder), checks where the files went, checks as a user without privileges that every
# command and the window find one folder (check_user_folder), and removes the package again.
# --check-user BINDIR runs that last check alone on programs installed in BINDIR (cmake --install
# build --prefix PREFIX gives PREFIX/bin the installed layout); it needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# As the user telvanor-check (made here when missing, removed again then): check-config, pool create,
# pool status, burn --lot and the window each name the user's data folder once at their start, and
# the lot made by pool create is burnt without --pool (the default pool of that folder).
check_user_folder() {
    local bin=$1 user=telvanor-check made_user= home data out port board_pid=
    if ! id -u "$user" >/dev/null 2>&1; then
        "${sudo_cmd[@]}" useradd --create-home --shell /bin/sh "$user"
        made_user=1
    fi
    home=$(getent passwd "$user" | cut -d: -f6)
    data="$home/.local/share/telvanor"
    out=$(mktemp -d)
    chmod 755 "$out"
    "${sudo_cmd[@]}" rm -rf "$data"
    as_user() { "${sudo_cmd[@]}" runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
    fail() {
        echo "package: as $user: $*" >&2
        [ -z "$board_pid" ] || kill "$board_pid" 2>/dev/null || true
        exit 1
    }
    # The notice is the first line of standard output (of standard error with --json).
    names_data() { head -n 1 "$1" | grep -qF "are in $data." || fail "$2 did not name $data first: $(head -n 1 "$1")"; }

    "$bin/telvanor-board" --flash nand \
        --bootargs "console=ttyAMA0,115200 mtdparts=nand0:1M(boot),4M(kernel),1M(deviceinfo),-(rootfs)" \
        >"$out/board.out" 2>&1 &
    board_pid=$!
    for _ in $(seq 100); do
        [ -s "$out/board.out" ] && break
        sleep 0.05
    done
    port=$(head -n 1 "$out/board.out")
    "${sudo_cmd[@]}" chmod 666 "$port"

    as_user "$bin/telvanor-cli" check-config >"$out/1" || fail "check-config failed"
    names_data "$out/1" check-config
    grep -qF "$data/BurnConfig.ini" "$out/1" || fail "check-config did not read $data/BurnConfig.ini"
    as_user "$bin/telvanor-cli" pool create --lot CHECK --mac-first 02:00:00:00:10:00 \
        --mac-last 02:00:00:00:10:0f >"$out/2" || fail "pool create failed"
    names_data "$out/2" "pool create"
    [ -s "$data/TelvanorPool.db" ] || fail "pool create made no $data/TelvanorPool.db"
    as_user "$bin/telvanor-cli" pool status >"$out/3" || fail "pool status failed"
    names_data "$out/3" "pool status"
    grep -q "^CHECK " "$out/3" || fail "pool status does not show the lot CHECK"
    as_user "$bin/telvanor-cli" burn --port "$port" --lot CHECK --boards 1 >"$out/4" 2>"$out/4.err" ||
        fail "burn --lot failed: $(cat "$out/4.err")"
    names_data "$out/4" "burn --lot"
    grep -qF "Summary: 1 good board(s), 0 failed board(s)." "$out/4.err" || fail "burn gave no summary"
    as_user "$bin/telvanor-cli" pool status --json >"$out/5" 2>"$out/5.err" || fail "pool status --json failed"
    names_data "$out/5.err" "pool status --json"
    grep -q '"burnt":1' "$out/5" || fail "the pool does not hold the burnt unit"
    as_user "$bin/telvanor" --version | grep -qx "telvanor [0-9.]*" || fail "telvanor --version"
    as_user QT_QPA_PLATFORM=offscreen "$bin/telvanor" --exit-after-paint --echo-log >"$out/6" 2>"$out/6.err" ||
        fail "the window did not start: $(cat "$out/6.err")"
    grep -qF "are in $data." "$out/6" || fail "the window did not name $data"

    kill "$board_pid"
    wait "$board_pid" 2>/dev/null || true
    rm -rf "$out"
    if [ -n "$made_user" ]; then
        "${sudo_cmd[@]}" userdel --remove "$user" 2>/dev/null || true
    else
        "${sudo_cmd[@]}" rm -rf "$data"
    fi
    echo "package: as $user every command and the window used $data"
}

if [ "${1:-}" = "--check-user" ]; then
    check_user_folder "${2:?--check-user takes the folder of the installed programs}"
    exit 0
fi

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target telvanor telvanor-cli telvanor-board
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/telvanor_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends Recommends
[ "${1:-}" = "--check" ] || exit 0

work=$(mktemp -d)
board_pid=
cleanup() {
    [ -n "$board_pid" ] && { kill "$board_pid" 2>/dev/null || true; wait "$board_pid" 2>/dev/null || true; }
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q telvanor >/dev/null 2>&1 || true
    cd /
    rm -rf "$work"
}
trap cleanup EXIT
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$PWD/$deb" >/dev/null
for f in /usr/bin/telvanor /usr/bin/telvanor-cli /usr/bin/telvanor-board /usr/share/applications/telvanor.desktop \
    /usr/share/icons/hicolor/scalable/apps/telvanor.svg /usr/share/doc/telvanor/README.md \
    /usr/share/doc/telvanor/examples/BurnConfig.ini; do
    [ -e "$f" ] || { echo "package: $f is not installed" >&2; exit 1; }
done

# The sample configuration reads without a warning.
mkdir -p "$work/example"
cp /usr/share/doc/telvanor/examples/BurnConfig.ini "$work/example/"
telvanor-cli check-config --dir "$work/example" >/dev/null ||
    { echo "package: check-config warns about the sample BurnConfig.ini" >&2; exit 1; }

# A fresh user's folders: nothing configured yet, the data folder still to be made.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
data="$XDG_DATA_HOME/telvanor"
cd "$work"
mkdir -p "$work/board"
telvanor-board --flash nand \
    --bootargs "console=ttyAMA0,115200 mtdparts=nand0:1M(boot),4M(kernel),1M(deviceinfo),-(rootfs)" \
    --out "$work/board" >"$work/board.out" 2>&1 &
board_pid=$!
for _ in $(seq 100); do
    [ -s "$work/board.out" ] && break
    sleep 0.05
done
port=$(head -n 1 "$work/board.out")
telvanor-cli burn --port "$port" --mac 00:1a:2b:3c:4d:5e --id-string SN0001 --records | tee "$work/cli.out"
head -n 1 "$work/cli.out" | grep -qF "$data" || { echo "package: the data folder was not named" >&2; exit 1; }
grep -q "00:1a:2b:3c:4d:5e   SN0001" "$data/BurntMacandIDList.txt"
[ -s "$data/Log.txt" ]
for f in Log.txt BurntMacandIDList.txt; do
    [ ! -e "/usr/bin/$f" ] || { echo "package: /usr/bin/$f was written" >&2; exit 1; }
done
# The installed window starts too (offscreen: a picture of it, then it ends).
QT_QPA_PLATFORM=offscreen telvanor --port "$port" --screenshot "$work/window.png" 2>&1 |
    grep -v "does not support propagateSizeHints" || true
[ -s "$work/window.png" ]

kill "$board_pid"; wait "$board_pid" 2>/dev/null || true
board_pid=
check_user_folder /usr/bin
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q telvanor >/dev/null
hash -r # the shell remembers where it found the programs run above
! command -v telvanor-cli >/dev/null || { echo "package: telvanor-cli is still installed" >&2; exit 1; }
echo "package: installed, burnt one board (files in $data), removed"
