#!/usr/bin/env bash
# The Windows programs under Wine, started hundreds of times with 16 threads,
# with the machine's default and with a few threads: every run must end, with
# its status. A run that has not ended within its timeout has hung (a healthy
# run takes a fraction of a second), and fails the test. A race between the
# threads a run starts and the one starting them shows in a few runs of a
# hundred, and most where the last thread starts as the first ones begin to
# wait: with 16 threads on many cores, or with 2 to 8 on any.
#
#   windows_hang_test.sh SOURCE_DIR WINDOWS_SPEKTRA WINDOWS_PAIRUP [RUNS_PER_CASE]
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

source_dir=$1
spektra=$2
pairup=$3
runs=${4:-25}
at_once=4
timeout_seconds=20

for program in "$spektra" "$pairup"; do
  [[ -f $program ]] || fail "no program at $program"
done
command -v wine >/dev/null || fail "Wine is not installed (tools/install-deps windows)"
# Wine's own messages stay off, but for its memory errors: now and then it
# cannot map what a process needs at its fixed address and never starts the
# program (status 1, nothing else), which only that message tells apart from
# the program's own failure. Such a run is run again.
export WINEDEBUG=-all,err+virtual
not_started="err:virtual:virtual_alloc_first_teb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$source_dir/examples/signal.txt" "$source_dir/examples/wave.txt" "$scratch/"
# One Wine server for all the runs, so that each run is only the program's
# own start; it ends by itself a little after the last run.
wineserver -p10 2>/dev/null || true  # or one is running already
wine cmd /c exit >/dev/null 2>&1 || true

# "status program arguments...": argument errors end before any work; the
# real runs start OpenMP's threads as well. OUT is a file of the run's own.
cases=(
  "1 $spektra 2 a signal.txt OUT"
  "1 $pairup x wave.txt OUT"
  "0 $spektra -1 a signal.txt OUT"
  "0 $pairup a wave.txt OUT"
)

# Runs one case once with the thread count given ("default": none set), and
# records "status expected case" in its result file.
run_once() {
  local threads=$1 result=$2 expected=$3 program=$4
  shift 4
  local args=("${@//OUT/${result##*/}.out}") setting=(-u OMP_NUM_THREADS)
  [[ $threads == default ]] || setting=("OMP_NUM_THREADS=$threads")
  local status attempt messages="$scratch/messages/${result##*/}"
  for ((attempt = 0; attempt < 4; ++attempt)); do
    status=0
    (cd "$scratch" && env "${setting[@]}" timeout -k 5 "$timeout_seconds" wine "$program" "${args[@]}" \
      </dev/null >"$messages" 2>&1) || status=$?
    grep -q "$not_started" "$messages" || break
    grep -m1 "$not_started" "$messages" >"$scratch/not_started/${result##*/}.$attempt"
  done
  echo "$status $expected $(basename "$program") ${args[*]}" >"$result"
}

mkdir "$scratch/results" "$scratch/messages" "$scratch/not_started"
thread_counts=(16 default 2 3 4 6 8)
started=$SECONDS
for threads in "${thread_counts[@]}"; do
  n=0
  for ((k = 0; k < runs; ++k)); do
    for case_text in "${cases[@]}"; do
      read -r -a words <<<"$case_text"
      while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
      run_once "$threads" "$scratch/results/$threads.$n" "${words[@]}" &
      n=$((n + 1))
    done
  done
done
wait

hung=0 wrong=0 total=0
for threads in "${thread_counts[@]}"; do
  hung_here=0
  for result in "$scratch/results/$threads".*; do
    read -r status expected what <"$result"
    total=$((total + 1))
    if ((status == 124 || status == 137)); then
      hung_here=$((hung_here + 1))
      echo "hung (OMP_NUM_THREADS=$threads): $what" >&2
    elif ((status != expected)); then
      wrong=$((wrong + 1))
      echo "status $status, not $expected (OMP_NUM_THREADS=$threads): $what; its messages:" >&2
      tail -c 3000 "$scratch/messages/${result##*/}" >&2
    fi
  done
  echo "OMP_NUM_THREADS=$threads: $hung_here of $((runs * ${#cases[@]})) runs hung"
  hung=$((hung + hung_here))
done
for note in "$scratch/not_started"/*; do
  [[ -e $note ]] && echo "Wine did not start a program, which was run again: $(cat "$note")"
done
expected_total=$((${#thread_counts[@]} * runs * ${#cases[@]}))
((total == expected_total)) || fail "$total results for $expected_total runs"
((hung == 0)) || fail "$hung of $total runs did not end within ${timeout_seconds} s"
((wrong == 0)) || fail "$wrong of $total runs ended with the wrong status"
echo "$total runs ended, each with its status, in $((SECONDS - started)) s"
