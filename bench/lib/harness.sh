# Shared by the benchmark scripts that drive the daemon over HTTPS (sourced, after set -euo pipefail):
# the release build, a scratch folder and background processes that go away on exit, processors split
# between servers and clients, the daemon prepared and started on the simulated switch (chip simulator,
# datastore stand-in), logins, and what /proc says of a process (CPU time, RSS, PSS).

bench_top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bench_release="$bench_top/build/release"
bench_work="$(mktemp -d)"
bench_pids=()
bench_password="bench-pass1"
bench_features='["Ports", "VLANs", "Mirroring", "LACP", "L2Table", "STP", "LLDP", "NTP", "ACL"]'
bench_ticks_per_second=$(getconf CLK_TCK)

bench_cleanup() {
  ((${#bench_pids[@]})) && kill "${bench_pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT

# Drops a process that ended from those killed on exit.
bench_forget() { # pid
  local i
  for i in "${!bench_pids[@]}"; do [[ "${bench_pids[$i]}" != "$1" ]] || unset "bench_pids[$i]"; done
}

# Installs the load generators and the reference server when missing, builds the release targets named.
bench_build() {
  "$bench_top/scripts/setup" --bench
  cmake --preset release -S "$bench_top" >/dev/null
  cmake --build "$bench_release" --target "$@" >/dev/null
}

bench_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

bench_wait_port() { # port
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Splits the processors this script may use: the list $1 (taskset syntax; empty: the two highest) for
# the servers, the others for the clients. Sets server_cpus, client_cpus (lists), server_processors,
# client_processors (counts) and the command prefixes on_servers and on_clients.
bench_split_processors() {
  read -r server_cpus client_cpus server_processors client_processors < <(python3 - "$1" <<'PY'
import os, sys
mine = sorted(os.sched_getaffinity(0))
wanted = set()
for part in filter(None, sys.argv[1].split(",")):
    first, _, last = part.partition("-")
    wanted |= set(range(int(first), int(last or first) + 1))
servers = sorted(wanted & set(mine)) if wanted else mine[-2:]
clients = [cpu for cpu in mine if cpu not in servers] or servers
print(",".join(map(str, servers)), ",".join(map(str, clients)), len(servers), len(clients))
PY
  )
  on_servers=(taskset -c "$server_cpus")
  on_clients=(taskset -c "$client_cpus")
  if [[ "$server_cpus" == "$client_cpus" ]]; then
    echo "warning: no processor left for the clients; they share the servers' $server_cpus" >&2
  fi
}

# A self-signed P-256 certificate for localhost in $1/tls.
bench_certificate() { # folder
  mkdir -p "$1/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
    -keyout "$1/tls/key.pem" -out "$1/tls/cert.pem" 2>/dev/null
}

# A users file of N users (password $bench_password): "admin" with the admin flag, then user1...; all
# may view and configure every feature.
bench_users_file() { # file count
  local hash
  hash=$(printf '%s' "$bench_password" | mkpasswd --method=bcrypt --rounds=10 --stdin | sed 's/^\$2b\$/$2y$/')
  jq -n --arg hash "$hash" --argjson features "$bench_features" --argjson count "$2" \
    '[range($count) | {id: "bench-user-id-\(. + 1000000)", name: (if . == 0 then "admin" else "user\(.)" end),
      hash: $hash, admin: (. == 0), view: $features, configure: $features}]' >"$1"
}

# Starts the chip simulator under the command prefix given (such as taskset -c 2-5) and exports
# CHIPSIM_SOCKET for the daemons started after it.
bench_start_chip_simulator() { # [prefix...]
  export CHIPSIM_SOCKET="$bench_work/chip.sock"
  "$@" "$bench_release/platform/chipsim/chipsim" serve --socket "$CHIPSIM_SOCKET" >/dev/null &
  bench_pids+=($!)
  for _ in $(seq 100); do [[ -S "$CHIPSIM_SOCKET" ]] && return 0; sleep 0.1; done
  echo "the chip simulator did not start" >&2
  exit 1
}

# The daemon's folder: the release binary, a certificate, templates/small.txt (1 kB of text), a users
# file of 16 users and a copy of the build's seeded datastore repository.
bench_prepare_daemon() { # folder
  mkdir -p "$1/templates"
  install -m 0755 "$bench_release/src/ostrel" "$1/ostrel"
  bench_certificate "$1"
  head -c 768 /dev/urandom | base64 -w 76 >"$1/templates/small.txt"
  bench_users_file "$1/users.json" 16
  cp -r "$bench_release/yang/repository" "$1/sysrepo"
}

# Starts the daemon of the folder on 127.0.0.1:port on the simulated switch, under the command prefix
# that follows (such as taskset -c 0,1); sets ostrel_pid. Open files are raised to the hard limit.
bench_start_daemon() { # folder port [prefix...]
  local folder="$1" port="$2"
  shift 2
  (cd "$folder" && ulimit -n "$(ulimit -Hn)" &&
    exec "$@" env SYSREPO_REPOSITORY_PATH="$folder/sysrepo" OSTREL_LOG=ostrel=warn \
      LD_PRELOAD="$bench_release/platform/chipsim/libchipsim_interposer.so" \
      ./ostrel --ip 127.0.0.1 --port "$port" >"$folder/ostrel.log" 2>&1) &
  ostrel_pid=$!
  bench_pids+=("$ostrel_pid")
  bench_wait_port "$port" || { echo "ostrel did not start:" >&2; cat "$folder/ostrel.log" >&2; exit 1; }
}

bench_login() { # base-url name -> token
  curl -sk -H 'content-type: application/json' --data-binary "{\"name\":\"$2\",\"password\":\"$bench_password\"}" \
    "$1/api/v1/auth/login" | tr -d '"'
}

# CPU time (user + system, all threads) of the processes, in clock ticks ($bench_ticks_per_second).
bench_cpu_ticks() { # pid...
  local pid total=0 fields
  for pid; do
    read -ra fields < <(sed 's/.*) //' "/proc/$pid/stat")
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}

# Time the processes' threads were ready to run but waited for a processor, in nanoseconds.
bench_wait_snapshot() { # pid... -> a "tid nanoseconds" line per thread: its time ready but waiting for a processor
  local pid task
  for pid; do
    for task in "/proc/$pid/task/"*; do
      [[ -r "$task/schedstat" ]] && echo "${task##*/} $(cut -d' ' -f2 "$task/schedstat" 2>/dev/null)"
    done
  done 2>/dev/null
}
# Nanoseconds waited since the snapshot by the threads alive now; one that ended meanwhile took its
# figure along (the processes' pools end idle threads), so the sum may fall short but never goes back.
bench_wait_ns_since() { # snapshot pid...
  local before="$1"
  shift
  awk 'NR == FNR {if (NF == 2) was[$1] = $2; next} NF == 2 {total += $2 - ($1 in was ? was[$1] : 0)}
       END {printf "%.0f\n", total}' <(echo "$before") <(bench_wait_snapshot "$@")
}

bench_rss_kb() { # pid
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status"
}

# Proportional set size of the processes together, in kB.
bench_pss_kb() { # pid...
  local pid
  for pid; do cat "/proc/$pid/smaps_rollup"; done | awk '/^Pss:/ {total += $2} END {print total}'
}

# Runs a command and writes the user + system CPU time it and its children used, in seconds, to a file.
bench_timed() { # file command...
  local into="$1"
  shift
  (
    "$@"
    # Not in a pipeline: there, times would run in a child of its own, which has no children.
    times >"$into"
    awk 'NR == 2 {split($1 " " $2, t, /[ ms]+/); printf "%.3f\n", t[1] * 60 + t[2] + t[3] * 60 + t[4]}' "$into" >"$into.seconds"
    mv "$into.seconds" "$into"
  )
}

# min / median / max of the numbers, with the given printf format.
bench_spread() { # format number...
  local format="$1"
  shift
  printf '%s\n' "$@" | sort -g | awk -v f="$format" '{v[NR] = $1}
    END {if (!NR) {print "n/a"; exit} m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
         printf f " / " f " / " f, v[1], m, v[NR]}'
}
