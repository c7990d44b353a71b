#!/bin/sh
# A private JACK server for the end-to-end tests: the dummy driver, no realtime scheduling, so it
# runs without sound hardware or special privileges.
#
#   jack-server.sh start DIR   start jackd, wait until it answers, print its server name
#   jack-server.sh stop DIR    stop the server started with the same DIR
#
# The server name is $JACK_DEFAULT_SERVER when set, otherwise mvl-test-<pid of this script>.
# MVL_JACK_PERIOD sets the period in frames (default 1024, at 48 kHz).
# DIR receives jackd.pid, jackd.name and jackd.log. Typical use:
#
#   export JACK_DEFAULT_SERVER=$(scripts/jack-server.sh start "$dir")
#   ctest -L e2e
#   scripts/jack-server.sh stop "$dir"
set -u

die() {
    echo "jack-server.sh: $*" >&2
    exit 1
}

usage() {
    echo "usage: jack-server.sh start|stop DIR" >&2
    exit 2
}

# True when a server of this name accepts clients. jack_lsp never starts a server itself.
server_answers() {
    if command -v jack_lsp >/dev/null 2>&1; then
        jack_lsp -s "$1" >/dev/null 2>&1
    elif command -v jack_wait >/dev/null 2>&1; then
        [ "$(jack_wait -c -s "$1" 2>/dev/null)" = "running" ]
    else
        # Without the JACK example clients all we can tell is that jackd is still alive; give it
        # a moment to open its socket.
        sleep 1
        kill -0 "$2" 2>/dev/null
    fi
}

# True when pid $1 is a jackd process (guards against a stale pid file naming a reused pid).
is_jackd() {
    [ -r "/proc/$1/comm" ] && [ "$(cat "/proc/$1/comm")" = "jackd" ]
}

# JACK keeps a machine-wide registry of servers with room for eight. A server that was killed
# leaves its entry behind for good, and after a few such deaths no server starts ("Too many
# servers already active"). With no jackd running at all, every entry is stale: drop the registry
# and JACK makes a new one.
clear_stale_registry() {
    if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
        rm -f /dev/shm/jack-shm-registry /dev/shm/jack-*-* 2>/dev/null || true
    fi
}

start() {
    dir=$1
    command -v jackd >/dev/null 2>&1 ||
        die "jackd is not installed (Debian package jackd2); the end-to-end tests need it"
    mkdir -p "$dir" || die "cannot create $dir"
    if [ -f "$dir/jackd.pid" ] && is_jackd "$(cat "$dir/jackd.pid")"; then
        die "a server started from $dir is still running (pid $(cat "$dir/jackd.pid")); stop it first"
    fi
    name=${JACK_DEFAULT_SERVER:-mvl-test-$$}
    clear_stale_registry
    if server_answers "$name" 0; then
        die "a JACK server named '$name' is already running; choose another JACK_DEFAULT_SERVER"
    fi

    JACK_DEFAULT_SERVER=$name
    export JACK_DEFAULT_SERVER
    # Long periods give a client that a loaded machine schedules late time to finish its cycle
    # (a late client's output is dropped). Synchronous mode would wait for late clients, but
    # it also stalls every client for a long time when one is killed, as some tests do.
    # Keep the server out of the caller's terminal group, so that a Ctrl-C there does not
    # take it down in the middle of the run.
    nohup jackd --no-realtime -n "$name" -d dummy -r 48000 -p "${MVL_JACK_PERIOD:-1024}" \
        >"$dir/jackd.log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$dir/jackd.pid"
    echo "$name" >"$dir/jackd.name"

    tries=0
    while ! server_answers "$name" "$pid"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            rm -f "$dir/jackd.pid"
            echo "jack-server.sh: jackd exited during start-up; its log:" >&2
            cat "$dir/jackd.log" >&2
            exit 1
        fi
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            kill "$pid" 2>/dev/null
            rm -f "$dir/jackd.pid"
            die "JACK server '$name' did not answer within 10 seconds; see $dir/jackd.log"
        fi
        sleep 0.1
    done
    echo "$name"
}

stop() {
    dir=$1
    [ -f "$dir/jackd.pid" ] || die "no server was started from $dir (no jackd.pid)"
    pid=$(cat "$dir/jackd.pid")
    if is_jackd "$pid"; then
        kill "$pid"
        tries=0
        while kill -0 "$pid" 2>/dev/null; do
            tries=$((tries + 1))
            if [ "$tries" -ge 150 ]; then
                echo "jack-server.sh: jackd $pid ignored SIGTERM; killing it" >&2
                kill -9 "$pid" 2>/dev/null
                break
            fi
            sleep 0.1
        done
    fi
    rm -f "$dir/jackd.pid" "$dir/jackd.name"
}

[ $# -eq 2 ] || usage
case $1 in
start) start "$2" ;;
stop) stop "$2" ;;
*) usage ;;
esac
