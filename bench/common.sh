# shellcheck shell=bash disable=SC2154,SC2034
# Helpers of both benchmarks (bench/peers.sh, bench/wan.sh), sourced by them.
# They read the caller's run: $work (its temporary folder), $size, $tree
# (the server's tree), $serial_tail, $port and $ref (the reference server).

# tree_on_tmpfs NAME RAM_SIZE: a tmpfs NAME at $work/ram, so that the disk
# under this machine stays out of the figures, holding the server's tree
# made for $size ($root, $tree) and the methods' outputs ($out); the
# results file is $results, the tree's summary $tree_summary and its bytes
# $tree_bytes.
tree_on_tmpfs() {
  mkdir -p "$work/ram" "$work/meta" "$work/cfg" "$work/drives"
  chmod 755 "$work"
  mount -t tmpfs -o "size=$2,mode=755" "$1" "$work/ram"
  root=$work/ram/srv
  tree=$root/_default
  out=$work/ram/out
  mkdir -p "$out"
  results=$work/results.tsv
  : >"$results"
  echo "== the tree ($size)"
  tree_summary=$(python3 bench/peers.py make "$root" "$work/meta" --size "$size")
  echo "$tree_summary"
  tree_bytes=$(awk -F'\t' '{s += $2} END {print s}' "$work/meta/files.tsv")
}

# wait_for_port LOG PID NAME: the port a program prints as it starts
# ("listening on [http://]127.0.0.1:PORT"); stops the run if it never does.
wait_for_port() {
  local p=""
  for _ in $(seq 100); do
    p=$(sed -n 's|^listening on \(http://\)\{0,1\}127\.0\.0\.1:\([0-9]*\)$|\2|p' "$1")
    [[ -n $p ]] && break
    kill -0 "$2" 2>/dev/null || { cat "$1" >&2; echo "$3 did not start" >&2; exit 1; }
    sleep 0.1
  done
  [[ -n $p ]] || { echo "$3 did not start" >&2; exit 1; }
  echo "$p"
}

# The server counts its requests (/_control/stats, asked directly); a
# connection to it is a client port that appears in the socket table (it
# stays there in TIME_WAIT).
ref_requests() {
  curl -q -sf --noproxy '*' "$ref/_control/stats" | tr -c '0-9\n' ' ' |
    awk '{for (i = 1; i <= NF; i++) s += $i} END {print s + 0}'
}
client_ports() {
  ss -Htan "( sport = :$port or dport = :$port )" |
    awk -v p="$port" '$1 != "LISTEN" { n = split($4, l, ":"); m = split($5, r, ":");
      print (l[n] == p ? r[m] : l[n]) }' | sort -u
}

same_tree() {  # COPY METHOD: the copy holds the tree's bytes and nothing else
  if ! diff -r -q "$tree" "$1" >"$work/diff.out" 2>&1; then
    echo "FAILED: $2 left bytes other than the tree's:" >&2
    head -n 20 "$work/diff.out" >&2
    exit 1
  fi
}

# The emulated device disk E:, made as scripts/demo.sh makes it: a fresh
# device's update log with its serial, a label, a size below 16 GB.
plug_in_new_disk() {
  mkdir -p "$1/Resource"
  printf 'SN:%s\r\nUpdate Time:2026-01-01 00:00:00\n\0' "$serial_tail" >"$1/Resource/snlog.bin"
  plug_in "$1"
  echo "DRAVOLIN" >"$work/drives/e:.label"
  echo 7900000000 >"$work/drives/e:.size"
}
plug_in() {
  rm -f "$work/drives/e:"
  ln -s "$1" "$work/drives/e:"
}
