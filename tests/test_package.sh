#!/usr/bin/env bash
# Builds the Debian package with cpack and checks that it is one apt can
# install: its name and version, a Depends line worked out from the linked
# libraries, and every installed file under /usr where Debian expects it.
# Usage: test_package.sh BUILD_DIR VERSION_TEXT [with-sim]
set -uo pipefail

build=$1 version=$2 with_sim=${3:-}
source "$(dirname "${BASH_SOURCE[0]}")/support/checks.sh"

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
debs=("$tmp"/darv-tool_*.deb)
[[ -f ${debs[0]} && ${#debs[@]} -eq 1 ]] || { echo "FAIL: one .deb expected: ${debs[*]}"; exit 1; }
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }

[[ $(field Package) == darv-tool ]] || fail "Package: $(field Package)"
# 0.6.2-ALPHA becomes 0.6.2~alpha, which sorts before the final 0.6.2.
want_version=${version%-ALPHA}~alpha
[[ $(field Version) == "$want_version" ]] || fail "Version: $(field Version), want $want_version"
dpkg --compare-versions "$(field Version)" lt "${version%-ALPHA}" || fail "version sorts after the release"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6core6 libqt6network6 libqt6websockets6; do
    [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done

dpkg-deb --contents "$deb" | awk '{print $NF}' >"$tmp/contents"
for f in usr/bin/darv-tool usr/share/man/man1/darv-tool.1.gz usr/share/man/man1/darv-sim.1.gz \
    usr/share/bash-completion/completions/darv-tool \
    usr/share/zsh/vendor-completions/_darv-tool \
    usr/share/fish/vendor_completions.d/darv-tool.fish; do
    grep -qx "./$f" "$tmp/contents" || fail "not in the package: /$f"
done
if [[ -n $with_sim ]]; then
    grep -qx ./usr/bin/darv-sim "$tmp/contents" || fail "not in the package: /usr/bin/darv-sim"
fi
outside=$(grep -v '^\./usr/' "$tmp/contents" | grep -vx './')
[[ -z $outside ]] || fail "files outside /usr: $outside"

# The programs are stripped, and what is packaged runs.
mkdir "$tmp/root"
dpkg-deb --extract "$deb" "$tmp/root"
readelf -S "$tmp/root/usr/bin/darv-tool" | grep -q '\.symtab' && fail "darv-tool is not stripped"
[[ $("$tmp/root/usr/bin/darv-tool" --version) == "darv-tool $version" ]] || fail "packaged darv-tool --version"
gzip -t "$tmp/root/usr/share/man/man1/darv-tool.1.gz" || fail "darv-tool.1.gz is not gzip"

finish_checks package "package: $(basename "$deb"), Depends: $depends"
