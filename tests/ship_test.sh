#!/usr/bin/env bash
# What a user gets besides the programs: manual pages, the spectrum picture,
# the installed tree, the version in the banners, the shipped example.
#
#   ship_test.sh manual   PROGRAM PAGE SOURCE_DIR (PROGRAM: path of the built program)
#   ship_test.sh plot     SOURCE_DIR SPEKTRA PAIRUP
#   ship_test.sh plot_hz  SOURCE_DIR SPEKTRA PAIRUP
#   ship_test.sh install  CMAKE BUILD_DIR SOURCE_DIR [EMULATOR...]   (EMULATOR: runs a cross build's programs)
#   ship_test.sh banner   VERSION PROGRAM...
#   ship_test.sh example  SOURCE_DIR PAIRUP
#   ship_test.sh parallel SOURCE_DIR SPEKTRA PAIRUP
#   ship_test.sh parallel_ssh SOURCE_DIR SPEKTRA
#   ship_test.sh deps     SOURCE_DIR
#   ship_test.sh deb      CPACK BUILD_DIR SOURCE_DIR VERSION
#   ship_test.sh lintian  CPACK BUILD_DIR VERSION
#   ship_test.sh zip      CPACK BUILD_DIR SOURCE_DIR VERSION LINUX_SPEKTRA   (a Windows build, run under Wine)
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ctest counts status 77 as skipped (SKIP_RETURN_CODE).
skip() {
  echo "skipped: $*"
  exit 77
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The page must format without a single warning on the devices man uses.
check_page_formats() {
  local page=$1 device warnings
  for device in ps ascii utf8; do
    warnings=$(groff -ww -man -z -T"$device" "$page" 2>&1) || fail "groff -T$device failed on $page: $warnings"
    [[ -z $warnings ]] || fail "groff -T$device warns on $page:"$'\n'"$warnings"
  done
}

# Every message the program prints must have its own entry in the page. The
# messages are taken from the program itself, provoked in a scratch
# directory with the input named "file", then put in the page's notation:
# counts and line numbers become n, other paths become file.
check_page_lists_messages() {
  local program=$1 page=$2 name
  [[ -x $program ]] || fail "no program at $program"
  name=$(basename "$program")
  local text="$scratch/page.txt"
  groff -man -Tascii -P-cbou -rLL=400n -rHY=0 "$page" | sed 's/^ *//; s/  */ /g' >"$text"

  # One run per message; "input:" first writes that input as "file".
  # Reading /proc/self/mem from its start fails with EIO: a read error.
  local runs=()
  if [[ $name == spektra ]]; then
    runs=("" "2 a file out" "1 x file out" "1 b file out" "1 a file out"
          "six:1 a file out" "empty:1 a file out" "word:1 a file out" "huge:1 a file out"
          "one:1 a file /dev/full" "one:-1 a file out" "one:1 a file no/such/dir"
          "none:1 a /proc/self/mem out")
  else
    runs=("" "x file out" "b file out" "a file out"
          "empty:a file out" "word:a file out" "huge:a file out"
          "one:a file /dev/full" "none:a /proc/self/mem out")
  fi

  local messages="$scratch/messages.txt" run input args dir
  : >"$messages"
  for run in "${runs[@]}"; do
    input=none args=$run
    [[ $run == *:* ]] && input=${run%%:*} args=${run#*:}
    dir=$(mktemp -d -p "$scratch")
    case $input in
      six) printf '1 0 2 0 3 0 4 0 5 0 6 0\n' >"$dir/file" ;;
      empty) : >"$dir/file" ;;
      word) printf '1 2\nx\n' >"$dir/file" ;;
      huge) printf '1 2\n1e39\n' >"$dir/file" ;;
      one) printf '1 0\n' >"$dir/file" ;;
    esac
    # shellcheck disable=SC2086 # the arguments are meant to split
    (cd "$dir" && "$program" $args) >>"$messages" || true
  done
  sed -i -E 's#/dev/full|/proc/self/mem|no/such/dir#file#; s/ line [0-9]+$/ line n/; s/^[0-9]+ /n /' "$messages"

  local banner_re="^($name [0-9]|Free software)"
  local message missing=()
  while IFS= read -r message; do
    [[ -z $message || $message =~ $banner_re ]] && continue
    grep -Fxq -- "$message" "$text" || missing+=("$message")
  done < <(sort -u "$messages")
  # Not provoked above: a binary input that vanishes between the two passes.
  if [[ $name == pairup ]]; then
    grep -Fxq -- "error opening binary file file" "$text" || missing+=("error opening binary file file")
  fi
  ((${#missing[@]} == 0)) || fail "$page has no entry for: $(printf '"%s" ' "${missing[@]}")"
  [[ $(wc -l <"$messages") -ge ${#runs[@]} ]] || fail "$name printed fewer messages than expected"
}

# The page has the sections a manual page is read for, and its ENVIRONMENT
# section describes every variable the programs' code reads or sets a
# default for (getenv, setenv in the sources, tests and benchmark aside).
check_page_sections() {
  local page=$1 source_dir=$2 section variable
  local text="$scratch/sections.txt"
  groff -man -Tascii -P-cbou -rLL=400n -rHY=0 "$page" >"$text"
  local missing=()
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS DIAGNOSTICS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -qx -- "$section" "$text" || missing+=("$section")
  done
  ((${#missing[@]} == 0)) || fail "$page has no section: $(printf '"%s" ' "${missing[@]}")"
  local environment variables
  environment=$(awk '/^ENVIRONMENT$/ { inside = 1; next } /^[A-Z]/ { inside = 0 } inside' "$text")
  variables=$(grep -rhoE --include='*.cpp' --include='*.hpp' --exclude-dir=tests --exclude-dir=bench --exclude-dir=build \
    '(getenv|setenv|_putenv_s)\("[A-Z_]+"' "$source_dir" | sed -E 's/.*\("(.*)"/\1/' | sort -u)
  [[ -n $variables ]] || fail "no getenv or setenv found in the sources under $source_dir"
  for variable in $variables; do
    grep -Eq "^ +$variable\$" <<<"$environment" || missing+=("$variable")
  done
  ((${#missing[@]} == 0)) || fail "the ENVIRONMENT section of $page has no entry for: ${missing[*]}"
}

# A spectrum from a fresh run of the chain on the example, drawn by the
# shipped script, must come out as a PNG of the size the script asks for.
check_plot() {
  local source_dir=$1 spektra=$2 pairup=$3
  cd "$scratch"
  "$pairup" a "$source_dir/examples/wave.txt" signal.txt >/dev/null
  "$spektra" -1 a signal.txt spectrum.txt >/dev/null
  local log
  log=$(gnuplot -c "$source_dir/examples/plot-spectrum.gp" spectrum.txt spectrum.png 2>&1) ||
    fail "gnuplot failed: $log"
  # gnuplot names the script in its own warnings; other lines (a font cache
  # on a fresh machine, say) are the environment's business.
  [[ $log != *plot-spectrum.gp* ]] || fail "gnuplot complained: $log"
  [[ -f spectrum.png ]] || fail "no spectrum.png"
  [[ $(od -A n -t x1 -N 8 spectrum.png | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "spectrum.png is not a PNG"
  # The IHDR chunk: its name, then width 800 (0x320) and height 450 (0x1c2), big-endian.
  local header
  header=$(od -A n -t x1 -j 12 -N 12 spectrum.png | tr -d ' \n')
  [[ $header == 4948445200000320000001c2 ]] || fail "spectrum.png is not 800x450: IHDR $header"
  (($(stat -c %s spectrum.png) > 5000)) || fail "spectrum.png is too small to hold a plot"
}

# A compressed manual page holds docs/PAGE.1, gzip'd with no name and no
# time stamp in its header, as Debian's policy has it.
check_compressed_page() {
  local page=$1 source=$2
  [[ -f $page ]] || fail "no $page"
  gzip -dc "$page" | cmp -s - "$source" || fail "$page is not $source compressed"
  # The header's flags (byte 3) and time (bytes 4 to 7) are zero.
  [[ $(od -A n -t x1 -j 3 -N 5 "$page" | tr -d ' \n') == 0000000000 ]] || fail "$page carries a name or a time stamp"
}

# The README's plot of the binary form in Hz, run as written on a tone of
# 500 Hz in 65536 samples at 8000 a second, its picture taken as a table
# of points: every bin once, in order of frequency from just above -4000 Hz
# to 4000 Hz, the bins above N/2 at negative frequencies, so that the tone
# shows at 500 Hz and at -500 Hz.
check_plot_hz() {
  local source_dir=$1 spektra=$2 pairup=$3 line
  cd "$scratch"
  line=$(awk '/^```sh$/ { block = ""; inside = 1; next } inside && /^```$/ { if (block ~ /8000\.0 \/ 65536/) { printf "%s", block; exit } inside = 0 } inside { block = block $0 "\n" }' "$source_dir/README.md")
  [[ $line == *'smooth unique'* ]] || fail "no gnuplot line in Hz in README.md: $line"
  local table=${line/set terminal pngcairo size 800,450; set output \"spectrum.png\";/set table \"table.txt\";}
  [[ $table != "$line" ]] || fail "the README's line in Hz does not start as expected: $line"
  perl -e 'print pack("f<*", map { 0.8 * cos(2 * 3.14159265358979 * 4096 * $_ / 65536) } 0 .. 65535)' >tone.bin
  "$pairup" b tone.bin tone.cpx >/dev/null
  "$spektra" -1 b tone.cpx spectrum.cpx >/dev/null
  bash -euo pipefail -c "$table" >gnuplot.log 2>&1 || fail "the README's line in Hz failed: $(cat gnuplot.log)"
  local summary
  summary=$(awk '$3 == "i" {
      n++; if (n == 1) first = $1; if (n > 1 && $1 <= last) unordered++; last = $1
      if ($2 > 0.3) peaks = peaks " " $1
    } END { printf "%d %s %s %d%s", n, first, last, unordered, peaks }' table.txt)
  [[ $summary == "65536 -3999.88 4000 0 -500 500" ]] ||
    fail "the README's plot in Hz drew (points, first, last, out of order, peaks): $summary"
}

# cmake --install into a fresh prefix gives both programs and both pages.
check_install() {
  local cmake=$1 build_dir=$2 source_dir=$3 prefix="$scratch/prefix"
  local emulator=("${@:4}")
  "$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
  local program
  for program in spektra pairup; do
    [[ -x $prefix/bin/$program ]] || fail "bin/$program not installed"
    check_compressed_page "$prefix/share/man/man1/$program.1.gz" "$source_dir/docs/$program.1"
  done
  # The installed programs run from there.
  cd "$scratch"
  "${emulator[@]}" "$prefix/bin/pairup" a "$source_dir/examples/wave.txt" signal.txt >/dev/null
  "${emulator[@]}" "$prefix/bin/spektra" -1 a signal.txt spectrum.txt >/dev/null
  [[ $(wc -l <spectrum.txt) -eq 64 ]] || fail "installed spektra wrote no 64-line spectrum"
}

# The second line of each closing banner names the program and the
# project's one version.
check_banner() {
  local version=$1 program name out line
  shift
  cd "$scratch"
  printf '1 0\n' >one.txt
  for program in "$@"; do
    name=$(basename "$program")
    if [[ $name == spektra ]]; then
      out=$("$program" -1 a one.txt out.txt) || fail "$name failed: $out"
    else
      out=$("$program" a one.txt out.txt) || fail "$name failed: $out"
    fi
    line=$(printf '%s\n' "$out" | grep -E "^$name ") || fail "no banner line in: $out"
    [[ $line == "$name $version "* ]] || fail "banner \"$line\" does not name $name $version"
  done
}

# examples/signal.txt is what pairup makes of examples/wave.txt.
check_example() {
  local source_dir=$1 pairup=$2
  cd "$scratch"
  "$pairup" a "$source_dir/examples/wave.txt" signal.txt >/dev/null
  cmp -s signal.txt "$source_dir/examples/signal.txt" || fail "examples/signal.txt is not pairup's output for examples/wave.txt"
}

# COUNT little-endian 32-bit floats in [-0.5, 0.5), the same for the same SEED.
random_floats() {
  perl -e 'srand($ARGV[0]); print pack("f<*", map { rand() - 0.5 } 1 .. $ARGV[1])' "$1" "$2"
}

# The README's GNU parallel lines, run as written with the programs on PATH,
# give each file what a run of its own gives.
check_parallel() {
  local source_dir=$1 spektra=$2 pairup=$3 file
  command -v parallel >/dev/null || fail "GNU parallel is not installed (apt-get install parallel)"
  cd "$scratch"
  mkdir signals
  local seed=0
  for file in a b c d e; do
    random_floats $((++seed)) 256 >"signals/$file.bin"
  done
  export PATH="$(dirname "$spektra"):$(dirname "$pairup"):$PATH"
  local lines
  lines=$(sed -n '/^# parallel: local$/,/^$/p' "$source_dir/README.md" | grep -v '^#')
  [[ -n $lines ]] || fail "no '# parallel: local' block in README.md"
  bash -euo pipefail -c "$lines" >parallel.log 2>&1 || fail "the README's parallel lines failed: $(cat parallel.log)"
  for file in a b c d e; do
    [[ -s signals/$file.spectrum ]] || fail "no signals/$file.spectrum"
    "$pairup" b "signals/$file.bin" one.cpx >/dev/null
    "$spektra" -1 b one.cpx one.spectrum >/dev/null
    cmp -s one.spectrum "signals/$file.spectrum" || fail "signals/$file.spectrum differs from a run of its own"
  done
}

# The README's line for several machines, run as written against an sshd of
# the test's own on 127.0.0.1: node1 and node2 are two names of it in an ssh
# config given to parallel by PARALLEL_SSH, and its logins land in a scratch
# "remote" directory as their home, with spektra on PATH. Each file's
# spectrum must be what a run of its own gives, some of the files must have
# gone through ssh, and nothing may be left on the remote side.
check_parallel_ssh() {
  local source_dir=$1 spektra=$2 tool sshd
  sshd=$(PATH="$PATH:/usr/sbin:/sbin" command -v sshd) || skip "no sshd (apt-get install openssh-server)"
  for tool in ssh ssh-keygen rsync parallel perl; do
    command -v "$tool" >/dev/null || skip "no $tool (tools/install-deps dev installs it)"
  done
  local user login_shell home=$scratch/remote
  user=$(id -un) || skip "this user ($EUID) has no name to log in as"
  # sshd runs every command through the user's login shell.
  login_shell=$(getent passwd "$user" | cut -d : -f 7)
  [[ -x ${login_shell:-/bin/sh} && ${login_shell##*/} != nologin && ${login_shell##*/} != false ]] ||
    skip "$user cannot log in: the login shell is $login_shell"
  mkdir -p "$home" "$scratch/local/signals"

  ssh-keygen -q -t ed25519 -N '' -C host -f "$scratch/host_key"
  ssh-keygen -q -t ed25519 -N '' -C user -f "$scratch/user_key"
  # Every command over ssh, rsync's included, runs in the remote directory
  # with it as home and the built spektra first on PATH; each is logged.
  local forced="cd '$home' && echo \"\$SSH_ORIGINAL_COMMAND\" >>'$scratch/remote.log' && HOME='$home' PATH='$(dirname "$spektra")':\$PATH exec \"\$SHELL\" -c \"\$SSH_ORIGINAL_COMMAND\""
  printf 'command="%s",no-pty,no-agent-forwarding,no-port-forwarding,no-X11-forwarding %s\n' \
    "${forced//\"/\\\"}" "$(cat "$scratch/user_key.pub")" >"$scratch/authorized_keys"
  chmod 600 "$scratch/authorized_keys"

  # Run as root, sshd needs its privilege separation directory, which the
  # ssh service makes when it starts; as anyone else it runs unprivileged
  # and admits only that user.
  if ((EUID == 0)); then
    mkdir -p /run/sshd && chmod 755 /run/sshd
  fi
  local port attempt
  # The server stops however the test ends (sshd_pid is global for the trap).
  sshd_pid=""
  trap 'if [[ -n $sshd_pid ]]; then kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; fi; rm -rf "$scratch"' EXIT
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    cat >"$scratch/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $scratch/host_key
PidFile none
AuthorizedKeysFile $scratch/authorized_keys
AllowUsers $user
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
CONFIG
    "$sshd" -D -e -f "$scratch/sshd_config" 2>>"$scratch/sshd.log" &
    sshd_pid=$!
    # Up when the port takes a connection; gone when the port was taken.
    local tries
    for ((tries = 0; tries < 50; tries++)); do
      kill -0 "$sshd_pid" 2>/dev/null || break
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break 2; fi
      sleep 0.1
    done
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
  done
  [[ -n $sshd_pid ]] || skip "sshd did not start here: $(tail -n 3 "$scratch/sshd.log")"

  printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d ' ' -f 1,2 "$scratch/host_key.pub")" >"$scratch/known_hosts"
  cat >"$scratch/ssh_config" <<CONFIG
Host node1 node2
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $scratch/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $scratch/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
CONFIG
  local answer
  answer=$(ssh -F "$scratch/ssh_config" node1 'pwd; command -v spektra' 2>&1) ||
    fail "no login to the test's sshd: $answer"$'\n'"$(tail -n 5 "$scratch/sshd.log")"
  [[ $answer == "$home"$'\n'"$(dirname "$spektra")/spektra" ]] || fail "the login is not set up as meant: $answer"
  : >"$scratch/remote.log"

  cd "$scratch/local"
  local count=6 file
  for ((file = 1; file <= count; file++)); do
    random_floats "$file" 512 >"signals/$file.cpx"
  done
  local line
  line=$(awk '/^# parallel: several machines$/ { inside = 1; next } inside && /^```/ { exit } inside' "$source_dir/README.md")
  [[ $line == *"--sshlogin node1,node2,: "* ]] || fail "no '# parallel: several machines' block with --sshlogin node1,node2,: in README.md"
  # The local jobs (":") find spektra on PATH too; parallel's own files go
  # to a scratch home.
  PATH="$(dirname "$spektra"):$PATH" HOME="$scratch/local" PARALLEL_SSH="ssh -F $scratch/ssh_config" \
    bash -euo pipefail -c "$line" >parallel.log 2>&1 ||
    fail "the README's line for several machines failed: $(cat parallel.log)"$'\n'"sshd: $(tail -n 5 "$scratch/sshd.log")"

  for ((file = 1; file <= count; file++)); do
    [[ -f signals/$file.cpx ]] || fail "the input signals/$file.cpx is gone"
    [[ -s signals/$file.spectrum ]] || fail "no signals/$file.spectrum"
    cp "signals/$file.cpx" "$scratch/one.cpx"
    "$spektra" -1 b "$scratch/one.cpx" "$scratch/one.spectrum" >/dev/null
    cmp -s "$scratch/one.spectrum" "signals/$file.spectrum" || fail "signals/$file.spectrum differs from a run of its own"
  done
  # parallel hands its jobs over in hex; a spectrum fetched back shows one ran there.
  grep -q -- '--sender .*\.spectrum$' "$scratch/remote.log" || fail "no job ran over ssh: $(cat "$scratch/remote.log")"
  local left
  left=$(cd "$home" && find . -mindepth 1 | sort)
  [[ -z $left ]] || fail "left on the remote side: $left"
}

# tools/install-deps, as the README's two commands start it, against a
# stand-in dpkg-query and apt-get: with everything installed it does
# nothing; on a fresh machine root fetches the package lists before
# installing exactly what is missing; anyone else is told the sudo command.
check_deps() {
  local source_dir=$1 line set_name
  local bin="$scratch/bin" log="$scratch/apt.log" script="$scratch/tools/install-deps"
  mkdir -p "$bin" "$scratch/tools"
  # The user who is not root must reach the script, the stand-ins and the
  # log: the clone may be where only root can go (/root/main), so the script
  # runs from a copy, and from a directory that user may enter.
  cp "$source_dir/tools/install-deps" "$script"
  chmod 755 "$scratch" "$bin" "$scratch/tools" "$script"
  cd "$scratch"
  : >"$log"
  chmod 666 "$log"
  # Installed: whatever is listed in $INSTALLED.
  cat >"$bin/dpkg-query" <<'SHIM'
#!/bin/sh
for package; do :; done
case " $INSTALLED " in *" $package "*) printf installed ;; *) printf not-installed ;; esac
SHIM
  cat >"$bin/apt-get" <<'SHIM'
#!/bin/sh
echo "apt-get $*" >>"$APT_LOG"
SHIM
  chmod +x "$bin/dpkg-query" "$bin/apt-get"
  local sets=()
  while IFS= read -r line; do
    sets+=("$(sed -E 's/^tools\/install-deps ([a-z]+) && .*/\1/' <<<"$line")")
  done < <(awk '/^```/ { if (++fence == 2) exit; next } fence == 1 && !/^#/ && NF' "$source_dir/README.md")
  [[ ${sets[*]} == "release dev" ]] || fail "the README's two commands do not start with tools/install-deps release and dev: ${sets[*]}"

  for set_name in release dev; do
    local all
    all=$(sed -n "s/^ *$set_name) echo \(.*\) ;;\$/\1/p" "$script")
    [[ -n $all ]] || fail "no package list for $set_name in tools/install-deps"
    : >"$log"
    PATH="$bin:$PATH" INSTALLED="$all" APT_LOG="$log" "$script" "$set_name" || fail "$set_name: failed with everything installed"
    [[ ! -s $log ]] || fail "$set_name: ran apt-get with everything installed: $(cat "$log")"
    # A fresh machine with only the first package.
    local first=${all%% *} rest=${all#* }
    if ((EUID == 0)); then
      PATH="$bin:$PATH" INSTALLED="$first" APT_LOG="$log" "$script" "$set_name" >/dev/null ||
        fail "$set_name: failed as root on a fresh machine"
      [[ $(cat "$log") == "apt-get update"$'\n'"apt-get install -y $rest" ]] ||
        fail "$set_name: as root on a fresh machine ran: $(cat "$log")"
      : >"$log"
    fi
    local told status=0
    local as_user=()
    ((EUID != 0)) || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    told=$(PATH="$bin:$PATH" INSTALLED="$first" APT_LOG="$log" "${as_user[@]}" "$script" "$set_name" 2>&1) || status=$?
    ((status == 1)) || fail "$set_name: a user who is not root got status $status"
    [[ $told == *"sudo $script $set_name"* ]] || fail "$set_name: a user who is not root was told: $told"
    [[ ! -s $log ]] || fail "$set_name: a user who is not root ran apt-get"
  done
}

# cpack's Debian package: named for this version and machine, depending on
# the package of every shared library the programs load, and once unpacked
# into a scratch root it holds programs that run and the manual pages.
# Makes the package in the scratch directory and names it in $deb.
make_deb() {
  local cpack=$1 build_dir=$2 version=$3 arch
  arch=$(dpkg --print-architecture)
  cd "$scratch"
  "$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/package" >cpack.log 2>&1 ||
    fail "cpack failed: $(cat cpack.log)"
  deb="$scratch/package/spektra_${version}_$arch.deb"
  [[ -f $deb ]] || fail "no spektra_${version}_$arch.deb; cpack made: $(ls "$scratch/package")"
}

check_deb() {
  local cpack=$1 build_dir=$2 source_dir=$3 version=$4 arch deb
  arch=$(dpkg --print-architecture)
  make_deb "$cpack" "$build_dir" "$version"
  local depends library package
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in $(objdump -p "$build_dir/spektra/spektra" "$build_dir/pairup/pairup" | awk '$1 == "NEEDED" { print $2 }' | sort -u); do
    package=$(dpkg -S "*/$library" 2>/dev/null | sed -n "s/^\([^:,]*\):$arch: .*/\1/p" | head -n 1)
    [[ -n $package ]] || fail "no installed package holds $library"
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
      fail "the package needs $library from $package but depends on: $depends"
  done

  dpkg-deb -x "$deb" root
  local program
  for program in spektra pairup; do
    [[ -x root/usr/bin/$program ]] || fail "the package has no usr/bin/$program"
    check_compressed_page "root/usr/share/man/man1/$program.1.gz" "$source_dir/docs/$program.1"
  done
  [[ -f root/usr/share/doc/spektra/copyright ]] || fail "the package has no usr/share/doc/spektra/copyright"
  [[ $(root/usr/bin/spektra --version) == "spektra $version" ]] || fail "the packaged spektra is not version $version"
  root/usr/bin/pairup a "$source_dir/examples/wave.txt" signal.txt >/dev/null || fail "the packaged pairup failed"
  cmp -s signal.txt "$source_dir/examples/signal.txt" || fail "the packaged pairup's output differs from examples/signal.txt"
  root/usr/bin/spektra -1 a signal.txt spectrum.txt >/dev/null || fail "the packaged spektra failed"
  "$build_dir/spektra/spektra" -1 a signal.txt expected.txt >/dev/null
  cmp -s spectrum.txt expected.txt || fail "the packaged spektra's spectrum differs from the build's"
}

# lintian finds no error in the package (its warnings and notes are for
# the reader of its log).
check_lintian() {
  local cpack=$1 build_dir=$2 version=$3 deb
  command -v lintian >/dev/null || skip "no lintian (tools/install-deps dev installs it)"
  make_deb "$cpack" "$build_dir" "$version"
  local log="$scratch/lintian.log" status=0
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$log" 2>&1 || status=$?
  cat "$log"
  ((status == 0)) && ! grep -q '^E: ' "$log" || fail "lintian reports errors in the package (status $status)"
}

# cpack's Windows zip: both programs, with nothing else to install, run from
# the unpacked folder and give what the Linux build gives.
check_zip() {
  local cpack=$1 build_dir=$2 source_dir=$3 version=$4 linux_spektra=$5
  cd "$scratch"
  "$cpack" --config "$build_dir/CPackConfig.cmake" -G ZIP -B "$scratch/package" >cpack.log 2>&1 ||
    fail "cpack failed: $(cat cpack.log)"
  local zip="$scratch/package/spektra-$version-windows-x86_64.zip"
  [[ -f $zip ]] || fail "no spektra-$version-windows-x86_64.zip; cpack made: $(ls "$scratch/package")"
  mkdir unpacked
  (cd unpacked && cmake -E tar xf "$zip") || fail "the zip does not unpack"
  local top="unpacked/spektra-$version-windows-x86_64" program
  for program in spektra pairup; do
    [[ -f $top/bin/$program.exe ]] || fail "the zip has no bin/$program.exe"
  done
  [[ -f $top/LICENSE ]] || fail "the zip has no LICENSE"
  # The manual pages in a form Windows reads, each whole: every section of
  # the roff page has its heading in the HTML.
  local page section
  for program in spektra pairup; do
    page=$top/$program.html
    [[ -f $page ]] || fail "the zip has no $program.html"
    while IFS= read -r section; do
      grep -Fq "<a name=\"$section\"></a>" "$page" || fail "$program.html has no section $section"
    done < <(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$source_dir/docs/$program.1")
  done
  wine "$top/bin/pairup.exe" a "$source_dir/examples/wave.txt" signal.txt >/dev/null || fail "the zip's pairup.exe failed"
  cmp -s signal.txt "$source_dir/examples/signal.txt" || fail "the zip's pairup.exe output differs from examples/signal.txt"
  wine "$top/bin/spektra.exe" -1 a signal.txt spectrum.txt >/dev/null || fail "the zip's spektra.exe failed"
  "$linux_spektra" -1 a signal.txt expected.txt >/dev/null
  cmp -s spectrum.txt expected.txt || fail "the zip's spektra.exe gives another spectrum than the Linux build"
}

what=${1:-}
shift || true
case $what in
  manual) check_page_formats "$2"; check_page_lists_messages "$1" "$2"; check_page_sections "$2" "$3" ;;
  plot) check_plot "$@" ;;
  plot_hz) check_plot_hz "$@" ;;
  install) check_install "$@" ;;
  banner) check_banner "$@" ;;
  example) check_example "$@" ;;
  parallel) check_parallel "$@" ;;
  parallel_ssh) check_parallel_ssh "$@" ;;
  deps) check_deps "$@" ;;
  deb) check_deb "$@" ;;
  lintian) check_lintian "$@" ;;
  zip) check_zip "$@" ;;
  *) fail "unknown check '$what'" ;;
esac
