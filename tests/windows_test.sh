#!/usr/bin/env bash
# The Windows programs under Wine against the Linux build's programs: for each
# command, run in two copies of the same scratch directory, the status, the
# messages on standard output and error, and every file left in the directory
# (names and bytes) must be the same.
#
#   windows_test.sh SOURCE_DIR LINUX_SPEKTRA LINUX_PAIRUP WINDOWS_SPEKTRA WINDOWS_PAIRUP
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

source_dir=$1
declare -A linux=([spektra]=$2 [pairup]=$3)
declare -A windows=([spektra]=$4 [pairup]=$5)
for program in "${linux[@]}" "${windows[@]}"; do
  [[ -f $program ]] || fail "no program at $program (the Windows tests need the Linux build as well)"
done
command -v wine >/dev/null || fail "Wine is not installed (tools/install-deps windows)"
# Wine passes arguments on in the locale's character set: UTF-8 here.
export LC_ALL=C.UTF-8
# Wine's own messages stay off, but for its memory errors: now and then it
# cannot map what a process needs at its fixed address and never starts the
# program (status 1, nothing else), which only that message tells apart from
# the program's own failure. Such a run is run again.
export WINEDEBUG=-all,err+virtual
not_started="err:virtual:virtual_alloc_first_teb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The prefix's first start prints its own news; that is no program's output.
wine cmd /c exit >/dev/null 2>&1 || true

# The inputs every command starts from.
inputs="$scratch/inputs"
mkdir "$inputs"
cp "$source_dir/examples/signal.txt" "$source_dir/examples/wave.txt" "$inputs/"
cp "$source_dir/examples/signal.txt" "$inputs/sïgnal €.txt"
printf '1 0\r\n2 0\r\n3 0\r\n4 0\r\n\x1a5 5\r\n' >"$inputs/crlf.txt"
printf '1 0 2 0 3 0 4 0 5 0 6 0\n' >"$inputs/six.txt"
printf '1 2\n3 x\n' >"$inputs/word.txt"
printf 'earlier' >"$inputs/existing.txt"
# Binary: the ramp 1, 2, 3, 4 (little-endian floats, zero imaginary parts) and three stray bytes.
printf '\0\0\x80\x3f\0\0\0\0\0\0\0\x40\0\0\0\0\0\0\x40\x40\0\0\0\0\0\0\x80\x40\0\0\0\0abc' >"$inputs/ramp.cpx"
printf '\0\0\x80\x3f\0\0\0\x40\0\0\x40\x40' >"$inputs/reals.bin"

# "program [<file or |file: standard input from the file or through a pipe] arguments..."
cases=(
  "spektra -1 a signal.txt out.txt"
  "spektra 1 a signal.txt out.txt"
  "spektra -1 a crlf.txt out.txt"
  "spektra -1 b ramp.cpx out.cpx"
  "spektra 1 b ramp.cpx ramp.cpx"
  "spektra -1 a signal.txt signal.txt"
  "spektra -1 a signal.txt existing.txt"
  "spektra -1 a signal.txt -"
  "spektra -1 b ramp.cpx -"
  "spektra <signal.txt -1 a - out.txt"
  "spektra <ramp.cpx 1 b - -"
  "spektra |signal.txt -1 a - out.txt"
  "spektra |ramp.cpx -1 b - -"
  "spektra -1 a six.txt existing.txt"
  "spektra -1 a word.txt existing.txt"
  "spektra -1 a missing.txt existing.txt"
  "spektra 2 a signal.txt out.txt"
  "spektra -1 x signal.txt out.txt"
  "spektra -1 a"
  "spektra"
  "spektra --help"
  "spektra --version"
  "pairup a wave.txt wave.cpx"
  "pairup b reals.bin existing.txt"
  "pairup a wave.txt -"
  "pairup <wave.txt a - out.cpx"
  "pairup |reals.bin b - -"
  "pairup a word.txt existing.txt"
  "pairup x wave.txt out.cpx"
  "pairup --version"
)

# Runs one case in a fresh copy of the inputs: ROOT RUNNER PROGRAM [<FILE|\|FILE] ARGS...
run_case() {
  local dir=$1 runner=$2 program=$3
  shift 3
  local stdin=/dev/null piped=
  case ${1:-} in
    "<"*) stdin=${1#<} && shift ;;
    "|"*) piped=${1#|} && shift ;;
  esac
  rm -rf "$dir"
  cp -r "$inputs" "$dir"
  local status=0
  if [[ -n $piped ]]; then
    (cd "$dir" && cat "$piped" | $runner "$program" "$@" >"$dir.out" 2>"$dir.err") || status=$?
  else
    (cd "$dir" && $runner "$program" "$@" <"$stdin" >"$dir.out" 2>"$dir.err") || status=$?
  fi
  echo "$status" >"$dir.status"
}

# What one side's run gave: status, standard output and error and the files
# left, for a failure's message.
run_report() {
  echo "$1: status $(cat "$scratch/$1.status"), files left: $(ls -A "$scratch/$1" | tr '\n' ' ')"
  echo "standard output:"
  head -c 2000 "$scratch/$1.out"
  echo "standard error:"
  head -c 2000 "$scratch/$1.err"
}

# Every file left in a directory: name, then bytes in hexadecimal.
listing() {
  local file
  (cd "$1" && for file in * .[!.]*; do
    [[ -e $file ]] || continue
    printf '%s\n' "$file"
    od -A n -t x1 -v "$file"
  done)
}

compared=0
for case_text in "${cases[@]}" "spektra -1 a sïgnal_€.txt spëctrum_€.txt" "pairup a sïgnal_€.txt sïgnal_€.txt"; do
  read -r -a words <<<"$case_text"
  name=${words[0]}
  words=("${words[@]:1}")
  # File names with non-ASCII characters: the input made with a space in its name.
  words=("${words[@]//sïgnal_€.txt/sïgnal €.txt}")
  run_case "$scratch/linux" "" "${linux[$name]}" "${words[@]}"
  run_case "$scratch/windows" wine "${windows[$name]}" "${words[@]}"
  for ((attempt = 1; attempt < 4; ++attempt)); do
    grep -q "$not_started" "$scratch/windows.err" || break
    echo "Wine did not start the program for \"$case_text\" ($(grep -m1 "$not_started" "$scratch/windows.err")): run again"
    run_case "$scratch/windows" wine "${windows[$name]}" "${words[@]}"
  done
  for part in status out err; do
    cmp -s "$scratch/linux.$part" "$scratch/windows.$part" ||
      fail "$case_text: the $part differs."$'\n'"$(run_report linux)"$'\n'"$(run_report windows)"
  done
  [[ $(listing "$scratch/linux") == "$(listing "$scratch/windows")" ]] ||
    fail "$case_text: the files left differ: Linux: $(ls -A "$scratch/linux" | tr '\n' ' ') Windows: $(ls -A "$scratch/windows" | tr '\n' ' ')"
  compared=$((compared + 1))
done
# Waiting threads sleep unless OMP_WAIT_POLICY says otherwise, as the OpenMP
# runtime reports it (no spinning when it sleeps).
# A program's messages under Wine, both streams, run again where Wine did not start it.
wine_messages() {
  local messages attempt
  for ((attempt = 0; attempt < 4; ++attempt)); do
    messages=$(wine "$@" 2>&1) || true
    [[ $messages == *"$not_started"* ]] || break
  done
  printf '%s\n' "$messages"
}
for program in "${windows[@]}"; do
  spins=$( (unset OMP_WAIT_POLICY && OMP_DISPLAY_ENV=verbose wine_messages "$program" --version) | grep GOMP_SPINCOUNT) || true
  [[ $spins == *"= '0'"* ]] || fail "$program: threads spin while waiting by default: $spins"
  spins=$(OMP_WAIT_POLICY=active OMP_DISPLAY_ENV=verbose wine_messages "$program" --version | grep GOMP_SPINCOUNT) || true
  [[ -n $spins && $spins != *"= '0'"* ]] || fail "$program: OMP_WAIT_POLICY=active is not followed: $spins"
done
echo "$compared commands gave the same status, messages and files on Windows as on Linux"
echo "skipped on Windows: signals (SIGINT, SIGTERM, SIGHUP; Ctrl-C reaches only a program on a console, which a test cannot drive), /dev/full and /proc (no such files), FIFOs, symbolic and hard links, permission bits and read-only directories (Unix file system features)"
