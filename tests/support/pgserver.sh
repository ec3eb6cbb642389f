#!/usr/bin/env bash
# The PostgreSQL server of the history's tests: `pgserver.sh start DIR` makes a cluster
# in DIR/data whose superuser role "orvek" has a fresh password, listens on a free port
# of 127.0.0.1 only, makes the database "orvekdata" and writes DIR/port and
# DIR/password; `pgserver.sh restart DIR` restarts it (its connections are cut, as when
# a real server restarts); `pgserver.sh stop DIR` stops it and removes the cluster.
set -euo pipefail

fail() {
  echo "pgserver.sh: $*" >&2
  exit 1
}

[[ $# == 2 && ($1 == start || $1 == stop || $1 == restart) ]] ||
  fail "usage: pgserver.sh start|restart|stop DIR"
action=$1
mkdir -p "$2" || fail "cannot make $2"
dir=$(cd "$2" && pwd)

bin=
for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V); do
  [[ -x $candidate/pg_ctl ]] && bin=$candidate
done
[[ -n $bin ]] || fail "no PostgreSQL server in /usr/lib/postgresql (package postgresql)"

# The server refuses to run as root: then an unprivileged account owns and runs it.
owner=
if ((EUID == 0)); then
  if id -u postgres >/dev/null 2>&1; then owner=postgres; else owner=nobody; fi
fi
as_owner() {
  if [[ -n $owner ]]; then runuser -u "$owner" -- "$@"; else "$@"; fi
}

# Where the cluster lives: DIR itself, or a folder of its own in /tmp when the owner
# cannot reach DIR (a build folder below root's home) or a socket path there would be
# too long; DIR/data then links to it.
base_of() {
  if [[ -f $dir/base ]]; then cat "$dir/base"; else echo "$dir"; fi
}

stop_server() {
  local base
  base=$(base_of)
  if [[ -f $base/data/postmaster.pid ]]; then
    as_owner "$bin/pg_ctl" -D "$base/data" -m fast -w stop >/dev/null ||
      fail "pg_ctl stop failed for $base/data"
  fi
  rm -rf "$base/data" "$base/socket" "$dir/data"
  if [[ $base != "$dir" ]]; then
    rm -rf "$base"
    rm -f "$dir/base"
  fi
}

if [[ $action == stop ]]; then
  stop_server
  exit 0
fi
if [[ $action == restart ]]; then
  as_owner "$bin/pg_ctl" -D "$(base_of)/data" -m fast -w restart >/dev/null ||
    fail "pg_ctl restart failed"
  exit 0
fi

stop_server
rm -f "$dir/port" "$dir/password"
base=$dir
if [[ -n $owner ]]; then
  chown "$owner" "$dir" 2>/dev/null || true
  if ! runuser -u "$owner" -- test -w "$dir" || ((${#dir} > 80)); then
    base=$(mktemp -d /tmp/orvek-pg.XXXXXX)
    chown "$owner" "$base"
    echo "$base" >"$dir/base"
  fi
elif ((${#dir} > 80)); then
  base=$(mktemp -d /tmp/orvek-pg.XXXXXX)
  echo "$base" >"$dir/base"
fi
[[ $base == "$dir" ]] || ln -sfn "$base/data" "$dir/data"

password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
mkdir -p "$base/socket"
printf '%s\n' "$password" >"$base/pwfile"
[[ -z $owner ]] || chown "$owner" "$base/socket" "$base/pwfile"
# Host connections need the password, so that a wrong one is refused as on a real server.
if ! as_owner "$bin/initdb" -D "$base/data" --username=orvek --pwfile="$base/pwfile" \
  --auth-local=scram-sha-256 --auth-host=scram-sha-256 --no-locale --encoding=UTF8 \
  >"$base/initdb.log" 2>&1; then
  cat "$base/initdb.log" >&2
  rm -f "$base/pwfile"
  fail "initdb failed"
fi
rm -f "$base/pwfile" "$base/initdb.log"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Another program may take the chosen port before the server does: a few tries.
port=
for _ in 1 2 3; do
  candidate=$(free_port) || fail "cannot find a free port"
  if as_owner "$bin/pg_ctl" -D "$base/data" -l "$base/data/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $candidate -k $base/socket -c fsync=off -c full_page_writes=off" \
    start >/dev/null; then
    port=$candidate
    break
  fi
done
if [[ -z $port ]]; then
  tail -n 20 "$base/data/server.log" >&2 || true
  fail "the server did not start"
fi

PGPASSWORD=$password "$bin/createdb" -h 127.0.0.1 -p "$port" -U orvek orvekdata ||
  fail "cannot make the database orvekdata"
echo "$port" >"$dir/port"
(umask 077 && echo "$password" >"$dir/password")
echo "PostgreSQL on 127.0.0.1:$port, data in $base/data"
