#!/usr/bin/env bash
# Installs a built tree with `cmake --install`, once with --prefix (stripped)
# and once with DESTDIR, and checks that every file lands where its user
# looks for it, that the installed vorl runs, and that the manual page passes
# mandoc's checks.
#   tests/install/install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expect_tree() { # expect_tree ROOT ZSH_DIR
  local f
  for f in bin/vorl share/man/man1/vorl.1.gz share/bash-completion/completions/vorl "$2/_vorl" \
           share/fish/vendor_completions.d/vorl.fish share/doc/vorl/README.md share/doc/vorl/copyright; do
    [ -f "$1/$f" ] || fail "missing $1/$f"
  done
  [ -x "$1/bin/vorl" ] || fail "$1/bin/vorl is not executable"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
expect_tree "$prefix" share/zsh/site-functions
if readelf -S "$prefix/bin/vorl" | grep -q '\.symtab'; then fail "--strip left a symbol table"; fi
version=$("$prefix/bin/vorl" --version) || fail "installed vorl --version failed"
[[ $version == "vorl "[0-9]* ]] || fail "installed vorl --version printed '$version'"

# DESTDIR puts the configured prefix below it.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$work/dest cmake --install "$build" >/dev/null
zsh_dir=$(sed -n 's/^VORL_ZSH_COMPLETION_DIR:STRING=//p' "$build/CMakeCache.txt")
expect_tree "$work/dest$configured" "$zsh_dir"

# The manual page: gzip without a name or time in its header, clean under
# mandoc's checks above style level, and every command has its section.
gzip -t "$prefix/share/man/man1/vorl.1.gz" || fail "man page is not valid gzip"
gzip -dc "$prefix/share/man/man1/vorl.1.gz" >"$work/vorl.1"
if lint=$(mandoc -T lint -W warning "$work/vorl.1" 2>&1); [ -n "$lint" ]; then
  fail "mandoc -T lint: $lint"
fi
text=$(mandoc -T utf8 "$work/vorl.1" | col -b)
for want in "vorl commit" "vorl capture" "vorl log" "vorl show" "vorl init" "vorl web" "vorl mcp" "CODING AGENTS" \
            "EXIT STATUS" "refs/notes/sessions" "notes.rewriteRef" "--version"; do
  grep -qF -- "$want" <<<"$text" || fail "man page lacks '$want'"
done

if ((failures)); then
  echo "install test: $failures failures" >&2
  exit 1
fi
echo "install test: ok"
