#!/usr/bin/env bash
# Runs the README's set-up as a newcomer would, in a clean Debian root where
# dpkg has never seen any of the packages vorl needs: the minimal base system
# (mmdebstrap's minbase) plus git and ca-certificates. Inside it, each from a
# fresh clone of this repository's HEAD, it runs the README's two commands
# (the second with CI=true, so that no test may skip), checks that the builds
# printed no warning, builds the package with scripts/package.sh, installs it
# with apt, and checks `vorl --version`, `man vorl` and the bash completion.
#   scripts/fresh-machine.sh [--cache DIR] [bookworm|trixie ...]   (default: both)
# Needs root and mmdebstrap; takes many minutes per release. The base
# tarball of each release is kept in the cache directory (default
# ~/.cache/vorl-fresh-machine) and reused; delete it to build a new one. The
# root and the log of each step stay there after the run, until the next.
# Each step prints its wall time; the last line is `fresh machine: ok` or
# names the release and step that failed.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorl-fresh-machine
releases=()
while (($#)); do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --cache=*) cache=${1#*=}; shift ;;
    bookworm | trixie) releases+=("$1"); shift ;;
    -h | --help) sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "fresh-machine: unknown argument '$1' (releases: bookworm, trixie)" >&2; exit 2 ;;
  esac
done
((${#releases[@]})) || releases=(bookworm trixie)

die() { echo "fresh-machine: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "needs root (mmdebstrap, chroot and mounts)"
command -v mmdebstrap >/dev/null || die "needs mmdebstrap (apt-get install mmdebstrap)"
head=$(git -C "$src" rev-parse HEAD)
if [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-machine: uncommitted changes are not part of the run: it clones HEAD ($head)" >&2
fi
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# The machine's own apt sources, for another release: every Debian source
# whose suite names this machine's release (bookworm, bookworm-updates,
# bookworm-security) is kept with the release's name in its place.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$host_release" ] || die "cannot tell this machine's release from /etc/os-release"
apt_sources() { # apt_sources RELEASE: deb822 stanzas on standard output
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case $f in
      *.sources)
        awk -v from="$host_release" -v to="$1" '
          function flush() {
            if (keep) printf "%s\n", stanza
            stanza = ""; keep = 0
          }
          /^[ \t]*#/ { next }
          /^[ \t]*$/ { flush(); next }
          {
            if ($1 == "Suites:") {
              line = "Suites:"
              for (i = 2; i <= NF; i++) {
                s = $i
                if (s == from || index(s, from "-") == 1) { s = to substr(s, length(from) + 1); keep = 1 }
                line = line " " s
              }
              $0 = line
            }
            stanza = stanza $0 "\n"
          }
          END { flush() }' "$f"
        ;;
      *)
        # One-line form: deb [options] URI SUITE COMPONENT...
        awk -v from="$host_release" -v to="$1" '
          $1 != "deb" { next }
          {
            i = 2
            opts = ""
            if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
            uri = $i; suite = $(i + 1)
            if (suite != from && index(suite, from "-") != 1) next
            comps = ""
            for (j = i + 2; j <= NF; j++) comps = comps " " $j
            signed = ""
            if (match(opts, /signed-by=[^] ]*/)) signed = "Signed-By: " substr(opts, RSTART + 10, RLENGTH - 10) "\n"
            printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:%s\n%s\n", uri, to substr(suite, length(from) + 1), comps, signed
          }' "$f"
        ;;
    esac
  done
}

fmt_time() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

# in_root ROOT SCRIPT [ENV=VALUE...]: runs SCRIPT with bash inside the root,
# as root, in a clean environment, with /proc, a /dev of its own (the usual
# nodes, /dev/pts and /dev/shm) and /sys. The mounts live in a mount
# namespace of their own and vanish with it, and every process started
# inside is ended when the script ends.
in_root() {
  local rootfs=$1 script=$2
  shift 2
  unshare --mount --pid --fork --kill-child -- bash -euc '
    r=$1; shift
    mount --make-rprivate /
    mount -t proc proc "$r/proc"
    mount -t sysfs -o ro sysfs "$r/sys"
    mount -t tmpfs -o mode=755,nosuid dev "$r/dev"
    for n in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
      IFS=: read -r name major minor <<<"$n"
      mknod -m 666 "$r/dev/$name" c "$major" "$minor"
    done
    mkdir "$r/dev/pts" "$r/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$r/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm"
    ln -s pts/ptmx "$r/dev/ptmx"
    ln -s /proc/self/fd "$r/dev/fd"
    ln -s /proc/self/fd/0 "$r/dev/stdin"
    ln -s /proc/self/fd/1 "$r/dev/stdout"
    ln -s /proc/self/fd/2 "$r/dev/stderr"
    exec chroot "$r" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
  ' _ "$rootfs" "$@" /bin/bash -euo pipefail -c "cd /root; $script" </dev/null
}

# The minimal base system with git and ca-certificates, kept as a tarball
# and made anew when the sources or the options change.
base_tarball() { # base_tarball RELEASE: leaves $cache/RELEASE/base-<key>.tar
  local release=$1
  local dir=$cache/$release
  local sources=$dir/sources.sources
  mkdir -p "$dir"
  apt_sources "$release" >"$sources.new"
  [ -s "$sources.new" ] || die "no Debian source for $host_release in this machine's apt sources"
  local args=(--variant=minbase --include=git,ca-certificates "$release")
  local key
  key=$(printf '%s\n' "${args[@]}" | cat - "$sources.new" | sha256sum | cut -c1-16)
  local tarball=$dir/base-$key.tar
  if [ ! -s "$tarball" ]; then
    rm -f "$dir"/base-*.tar
    mv "$sources.new" "$sources"
    mmdebstrap --format=tar "${args[@]}" "$tarball.part" "$sources" || { rm -f "$tarball.part"; return 1; }
    mv "$tarball.part" "$tarball"
  else
    rm -f "$sources.new"
    echo "reusing $tarball"
  fi
}

# What any installed machine has and a bare root lacks: a hosts file, the
# resolver's address, this machine's CA certificates (those of its bundle
# that the root's lacks, installed the Debian way, so that they survive the
# next update-ca-certificates) and its npm registry settings.
prepare_root() { # prepare_root TARBALL ROOT
  local tarball=$1 rootfs=$2
  rm -rf "$rootfs"
  mkdir -p "$rootfs"
  tar -xf "$tarball" -C "$rootfs"
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$rootfs/etc/hosts"
  rm -f "$rootfs/etc/resolv.conf"
  cat /etc/resolv.conf >"$rootfs/etc/resolv.conf"
  local ours=$rootfs/usr/local/share/ca-certificates
  mkdir -p "$ours"
  awk -v known="$rootfs/etc/ssl/certs/ca-certificates.crt" -v out="$ours/host-ca-" '
    BEGIN {
      while ((getline line < known) > 0) {
        if (line ~ /^-----BEGIN CERTIFICATE-----/) cert = ""
        cert = cert line "\n"
        if (line ~ /^-----END CERTIFICATE-----/) { have[cert] = 1; cert = "" }
      }
    }
    { cert = cert $0 "\n" }
    /^-----END CERTIFICATE-----/ {
      if (!(cert in have)) { n++; f = sprintf("%s%02d.crt", out, n); printf "%s", cert > f; close(f) }
      cert = ""
    }
    /^-----BEGIN CERTIFICATE-----/ { cert = $0 "\n" }
  ' /etc/ssl/certs/ca-certificates.crt
  in_root "$rootfs" "update-ca-certificates >/dev/null"
  [ -f /etc/npmrc ] && cp -p /etc/npmrc "$rootfs/etc/npmrc"
  [ -f /root/.npmrc ] && cp -p /root/.npmrc "$rootfs/root/.npmrc"
  return 0
}

clone() { # clone ROOT NAME...: a fresh clone of HEAD at /root/NAME for each NAME
  local rootfs=$1 name
  shift
  for name in "$@"; do
    git clone -q "$src" "$rootfs/root/$name"
    git -C "$rootfs/root/$name" checkout -q "$head"
  done
}

# The steps inside the root. The README's commands run exactly as written
# there, each in a clone of its own.
readme_first='cd vorl-demo && ./scripts/demo.sh'
readme_second='cd vorl && CI=true ./scripts/test.sh'
package_step='cd vorl && ./scripts/package.sh'
install_step='cd vorl && DEBIAN_FRONTEND=noninteractive apt install -y ./build-package/vorl_*.deb && dpkg -s vorl'
version_step='got=$(vorl --version); want="vorl $(dpkg-query -W -f="\${Version}" vorl)"; echo "$got"
  [ "$got" = "$want" ] || { echo "want: $want" >&2; exit 1; }'
man_step='DEBIAN_FRONTEND=noninteractive apt-get install -y -qq man-db >/dev/null
  man -w vorl
  page=$(MANPAGER=cat MANWIDTH=80 man vorl 2>/tmp/man-warnings.txt)
  head -n 20 <<<"$page"
  if [ -s /tmp/man-warnings.txt ]; then cat /tmp/man-warnings.txt >&2; exit 1; fi
  for want in NAME SYNOPSIS "vorl commit" "vorl web" "EXIT STATUS"; do
    grep -qF -- "$want" <<<"$page" || { echo "man vorl lacks $want" >&2; exit 1; }
  done'
# The completion as an interactive bash loads it: bash-completion finds it
# by the command name when the first completion of vorl is asked for.
completion_step='DEBIAN_FRONTEND=noninteractive apt-get install -y -qq bash-completion >/dev/null
  cd vorl
  complete_vorl() {
    bash --norc --noprofile -c '\''
      source /usr/share/bash-completion/bash_completion
      read -ra COMP_WORDS <<<"$1"
      [[ $1 == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$1 COMP_POINT=${#1}
      cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
      spec=$(complete -p vorl 2>/dev/null) || {
        loader=$(complete -p -D); loader=${loader#*-F }; loader=${loader%% *}
        "$loader" vorl "$cur" "$prev" || true
        spec=$(complete -p vorl)
      }
      fn=${spec#*-F }; fn=${fn%% *}
      "$fn" vorl "$cur" "$prev"
      printf "%s\n" "${COMPREPLY[@]}"'\'' _ "$1" | sort | tr "\n" " "
  }
  for c in "vorl sh|show " "vorl show --no|--no-diff " "vorl show HE|HEAD "; do
    got=$(complete_vorl "${c%%|*}")
    echo "${c%%|*} -> $got"
    [ "$got" = "${c#*|}" ] || { echo "want: ${c#*|}" >&2; exit 1; }
  done'

# Both README commands' output, for warnings from CMake, the compiler or a
# header's #pragma message.
quiet() { # quiet LOG...
  ! grep -hE "warning:|CMake (Deprecation )?Warning|#pragma message|is deprecated" "$@"
}

export -f die apt_sources base_tarball in_root prepare_root clone quiet
export src head cache host_release

failed=()
for release in "${releases[@]}"; do
  dir=$cache/$release
  rootfs=$dir/root
  logs=$dir/logs
  rm -rf "$logs"
  mkdir -p "$logs"
  echo "fresh machine: $release (logs in $logs)"
  status=ok
  # run NAME LIMIT COMMAND...: one step, timed and bounded (LIMIT minutes),
  # its output in $logs/NAME.log
  run() {
    local name=$1 limit=$2 t0=$SECONDS rc=0
    shift 2
    timeout --kill-after=30 $((limit * 60)) bash -eo pipefail -c '"$@"' _ "$@" >"$logs/$name.log" 2>&1 || rc=$?
    if ((rc)); then
      printf '  %-10s %s  FAILED (exit %d)\n' "$name" "$(fmt_time $((SECONDS - t0)))" "$rc"
      tail -n 30 "$logs/$name.log" | sed 's/^/    | /'
      status=$name
      return 1
    fi
    printf '  %-10s %s  ok\n' "$name" "$(fmt_time $((SECONDS - t0)))"
  }
  step() { # step NAME LIMIT SCRIPT: runs SCRIPT in the root
    run "$1" "$2" in_root "$rootfs" "$3"
  }
  # The steps run in a bash of their own (for timeout), with the functions
  # above exported to it.
  run base 60 base_tarball "$release" &&
    run root 10 prepare_root "$(echo "$dir"/base-*.tar)" "$rootfs" &&
    run clone 5 clone "$rootfs" vorl-demo vorl &&
    step demo 60 "$readme_first" &&
    step test 150 "$readme_second" &&
    run quiet 1 quiet "$logs/demo.log" "$logs/test.log" &&
    step package 60 "$package_step" &&
    step install 20 "$install_step" &&
    step version 1 "$version_step" &&
    step man 20 "$man_step" &&
    step completion 20 "$completion_step" || true
  if [ "$status" = ok ]; then
    echo "fresh machine: $release ok"
  else
    echo "fresh machine: $release failed at step $status (log: $logs/$status.log)"
    failed+=("$release at $status")
  fi
done

if ((${#failed[@]})); then
  echo "fresh machine: failed: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
  exit 1
fi
echo "fresh machine: ok"
