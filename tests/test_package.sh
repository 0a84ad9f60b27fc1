#!/usr/bin/env bash
# Builds the two Debian packages, darv-tool and darv-sim, with one cpack run
# and checks that a distribution could ship them: names and versions, a
# Depends line naming exactly the libraries each package's program links,
# the exact file list under /usr (programs stripped, the copyright file and
# the changelog in /usr/share/doc/PACKAGE), lintian with no error and no
# warning but the ones cmake/Packaging.cmake justifies. Then it installs both
# with apt, runs the installed programs against each other and removes them.
# Installing needs root (or sudo without a password); without it, or when
# either package is installed already (it is left alone), that part is
# skipped and the test ends with status 77 (skipped).
# Usage: test_package.sh BUILD_DIR VERSION_TEXT SOURCE_DIR
set -uo pipefail

build=$1 version=$2 src=$3
source "$(dirname "${BASH_SOURCE[0]}")/support/checks.sh"
packages=(darv-tool darv-sim)

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
built=$(cd "$tmp" && ls -- *.deb)
# An install() rule without a component would make a third package,
# darv-tool-unspecified.
[[ $(sed 's/_.*//' <<<"$built" | tr '\n' ' ') == "darv-sim darv-tool " ]] ||
    { echo "FAIL: darv-tool and darv-sim expected, cpack built:" $built; exit 1; }
built=$(tr '\n' ' ' <<<"$built")

# VERSION-ALPHA becomes VERSION~alpha, which sorts before the final
# VERSION; the Debian revision follows it.
upstream=${version%-ALPHA}~alpha

# The history's store, a module that darv-tool loads when a command opens
# the history (src/history/loader.cpp), in the library folder of the build.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
history_module=${libdir:-lib}/darv-tool/modules/darv-tool-history.so

# The files each package holds, directories left out.
expected_files()
{
    case $1 in
    darv-tool)
        printf '%s\n' usr/bin/darv-tool usr/share/man/man1/darv-tool.1.gz \
            usr/share/bash-completion/completions/darv-tool \
            usr/share/zsh/vendor-completions/_darv-tool \
            usr/share/fish/vendor_completions.d/darv-tool.fish \
            usr/share/doc/darv-tool/README.md \
            usr/share/doc/darv-tool/examples/darv-tool-logger.service \
            "usr/$history_module"
        # The guides beside the README (HACKING.md is for the source only).
        for guide in "$src"/docs/*.md; do
            [[ ${guide##*/} == HACKING.md ]] || echo "usr/share/doc/darv-tool/docs/${guide##*/}"
        done
        # The pictures they show.
        for image in "$src"/docs/images/*; do
            echo "usr/share/doc/darv-tool/docs/images/${image##*/}"
        done ;;
    darv-sim)
        printf '%s\n' usr/bin/darv-sim usr/share/man/man1/darv-sim.1.gz ;;
    esac
    printf '%s\n' "usr/share/doc/$1/copyright" "usr/share/doc/$1/changelog.Debian.gz"
}

# The package owning the installed file $1 (given as the loader found it:
# with merged /usr, dpkg knows each file under one of its two names).
owner()
{
    local path=$1 other
    case $path in
    /usr/*) other=${path#/usr} ;;
    *) other=/usr$path ;;
    esac
    { dpkg -S "$path" || dpkg -S "$other"; } 2>/dev/null | sed -n '1s/[:,].*//p'
}

# The names a Depends field $1 mentions, one a line, without versions or
# architecture qualifiers.
depends_names()
{
    tr ',|' '\n\n' <<<"$1" | sed 's/(.*//; s/:.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u
}

# The copyright file's license paragraph, indented text made plain again,
# and the license text of LICENSE from "Permission" on.
license_of_copyright()
{
    sed -n '/^License: Expat$/,$p' "$1" | sed '1,/^License: Expat$/d' | sed -n '/^ /p' |
        sed 's/^ //; s/^\.$//'
}
license_of_source()
{
    sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE"
}

# Each package, unpacked into $tmp/root-PACKAGE.
for pkg in "${packages[@]}"; do
    deb=$(ls "$tmp/${pkg}_"*.deb)
    root=$tmp/root-$pkg
    field() { dpkg-deb --field "$deb" "$1"; }

    [[ $(field Package) == "$pkg" ]] || fail "$pkg: Package: $(field Package)"
    [[ $(field Source) == darv-tool ]] || fail "$pkg: Source: $(field Source)"
    pkg_version=$(field Version)
    [[ $pkg_version == "$upstream"-[0-9]* ]] || fail "$pkg: Version: $pkg_version, want $upstream-REVISION"
    dpkg --compare-versions "$pkg_version" lt "${version%-ALPHA}" || fail "$pkg: $pkg_version sorts after the release"
    [[ $(basename "$deb") == "${pkg}_${pkg_version}_$(dpkg --print-architecture).deb" ]] ||
        fail "$pkg: file name $(basename "$deb")"
    [[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "$pkg: Architecture: $(field Architecture)"
    [[ $(field Section) == hamradio ]] || fail "$pkg: Section: $(field Section)"

    # Files: exactly the expected ones, every entry under /usr.
    dpkg-deb --contents "$deb" >"$tmp/contents-$pkg"
    awk '$1 !~ /^d/ {print $NF}' "$tmp/contents-$pkg" | sed 's|^\./||' | sort >"$tmp/files-$pkg"
    expected_files "$pkg" | sort >"$tmp/want-$pkg"
    diff -u "$tmp/want-$pkg" "$tmp/files-$pkg" >"$tmp/diff" || { cat "$tmp/diff"; fail "$pkg: file list"; }
    outside=$(awk '{print $NF}' "$tmp/contents-$pkg" | grep -v '^\./usr/' | grep -vx './')
    [[ -z $outside ]] || fail "$pkg: files outside /usr: $outside"

    mkdir "$root"
    dpkg-deb --extract "$deb" "$root"
    program=$root/usr/bin/$pkg
    readelf -S "$program" | grep -q '\.symtab' && fail "$pkg: /usr/bin/$pkg is not stripped"
    page=$root/usr/share/man/man1/$pkg.1.gz
    [[ ! -f $page ]] || gzip -t "$page" || fail "$pkg: $pkg.1.gz is not gzip"

    # Depends: one entry for each library the program links (or a name
    # that library's package provides, like Qt's ABI pin), one for each it
    # loads while it runs (packaging/loaded-depends-PACKAGE, as written
    # there: none of them linked), and no other.
    depends=$(field Depends)
    loaded=$build/packaging/loaded-depends-$pkg
    [[ -f $loaded ]] || loaded=/dev/null
    # The program's libraries, and those of the modules it loads.
    modules=()
    [[ $pkg == darv-tool ]] && modules=("$root/usr/$history_module")
    owners=()
    for binary in "$program" "${modules[@]}"; do
        readelf -S "$binary" | grep -q '\.symtab' && fail "$pkg: $binary is not stripped"
        needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        [[ -n $needed ]] || fail "$pkg: $binary links no shared library?"
        for lib in $needed; do
            path=$(ldd "$binary" | awk -v lib="$lib" '$1 == lib {print $3}')
            owner=$(owner "$path")
            [[ -n $owner ]] || { fail "$pkg: no package owns $lib ($path)"; continue; }
            owners+=("$owner")
        done
    done
    printf '%s\n' "${owners[@]}" | sort -u >"$tmp/owners-$pkg"
    for owner in $(cat "$tmp/owners-$pkg"); do
        depends_names "$depends" | grep -qx "$owner" || fail "$pkg: links a library of $owner, Depends lacks it: $depends"
    done
    while read -r entry; do
        [[ ", $depends, " == *", $entry, "* ]] || fail "$pkg: loads $entry, Depends lacks it: $depends"
        grep -qx "$(depends_names "$entry")" "$tmp/owners-$pkg" && fail "$pkg: links $entry, which it should load only when used"
    done <"$loaded"
    for name in $(depends_names "$depends"); do
        grep -qx "$name" "$tmp/owners-$pkg" && continue
        depends_names "$(cat "$loaded")" | grep -qx "$name" && continue
        provided=0
        for owner in $(cat "$tmp/owners-$pkg"); do
            depends_names "$(dpkg-query -W -f='${Provides}' "$owner")" | grep -qx "$name" && provided=1
        done
        ((provided)) || fail "$pkg: Depends names $name, which no linked library's package is or provides"
    done
    # PostgreSQL's driver of Qt's SQL module is what a club's shared
    # history needs: recommended, not required.
    if [[ $pkg == darv-tool ]]; then
        [[ $(field Recommends) == *libqt6sql6-psql* ]] || fail "$pkg: Recommends lacks libqt6sql6-psql: $(field Recommends)"
        depends_names "$depends" | grep -qx libqt6sql6-psql && fail "$pkg: Depends names libqt6sql6-psql"
        # The MQTT bridge speaks MQTT itself: no MQTT library is needed.
        [[ "$depends, $(field Recommends)" == *mosquitto* ]] && fail "$pkg: names an MQTT library: $depends; $(field Recommends)"
    fi
    # The version constraints come from the libraries' symbols files.
    [[ $depends == *"libc6 (>= "* ]] || fail "$pkg: Depends without versions: $depends"

    # The doc files: the copyright file in the machine-readable format with
    # the text of LICENSE, the changelog whose top entry is this version.
    copyright=$root/usr/share/doc/$pkg/copyright
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$pkg: copyright is not in the machine-readable format"
    grep -qx 'Copyright: .*the darv-tool authors' "$copyright" || fail "$pkg: copyright names no holder"
    grep -qx 'License: Expat' "$copyright" || fail "$pkg: copyright: no License: Expat"
    diff <(license_of_source) <(license_of_copyright "$copyright") >"$tmp/diff" ||
        { cat "$tmp/diff"; fail "$pkg: copyright's license text differs from LICENSE"; }
    changelog=$root/usr/share/doc/$pkg/changelog.Debian.gz
    gzip -t "$changelog" || fail "$pkg: changelog.Debian.gz is not gzip"
    zcat "$changelog" >"$tmp/changelog-$pkg"
    [[ $(dpkg-parsechangelog -l "$tmp/changelog-$pkg" -S Version) == "$pkg_version" ]] ||
        fail "$pkg: the changelog's top entry is $(dpkg-parsechangelog -l "$tmp/changelog-$pkg" -S Version), the package $pkg_version"
    [[ $(dpkg-parsechangelog -l "$tmp/changelog-$pkg" -S Source) == darv-tool ]] || fail "$pkg: changelog of another source"
done
cmp -s "$tmp/changelog-darv-tool" "$tmp/changelog-darv-sim" || fail "the two packages carry different changelogs"

# Between them the packages hold all that "cmake --install" installs, and
# beyond it only the copyright files and changelogs.
if cmake --install "$build" --prefix "$tmp/stage" >"$tmp/install.log" 2>&1; then
    (cd "$tmp/stage" && find . ! -type d | sed 's|^\./|usr/|') | sort >"$tmp/installed"
    cat "$tmp"/files-darv-* | grep -v '^usr/share/doc/[^/]*/\(copyright\|changelog\.Debian\.gz\)$' |
        sort >"$tmp/packaged"
    diff -u "$tmp/installed" "$tmp/packaged" >"$tmp/diff" ||
        { cat "$tmp/diff"; fail "cmake --install and the packages hold different files"; }
else
    cat "$tmp/install.log"
    fail "cmake --install"
fi

# What is packaged runs.
[[ $("$tmp/root-darv-tool/usr/bin/darv-tool" --version) == "darv-tool $version" ]] || fail "packaged darv-tool --version"
"$tmp/root-darv-sim/usr/bin/darv-sim" --help >/dev/null 2>&1 || fail "packaged darv-sim --help"

# --- lintian ---------------------------------------------------------------

# No error, and no warning but those that cmake/Packaging.cmake justifies
# (their tags are in $build/packaging/lintian-justified).
lintian --display-info --pedantic "$tmp"/*.deb >"$tmp/lintian.log" 2>&1
rc=$?
cat "$tmp/lintian.log"
# 0, or 2 when it reports something at or above its fail level (error).
((rc == 0 || rc == 2)) || fail "lintian did not run: status $rc"
grep -q '^E: ' "$tmp/lintian.log" && fail "lintian reports errors"
while read -r tag; do
    grep -qx "$tag" "$build/packaging/lintian-justified" || fail "lintian warning not justified: $tag"
done < <(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$tmp/lintian.log")

# --- install, run, remove --------------------------------------------------

skip=""
if (($(id -u) == 0)); then
    as_root=()
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    skip="installing needs root or sudo without a password"
fi
installed=()

remove_installed()
{
    ((${#installed[@]})) || return 0
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q \
        -o DPkg::Lock::Timeout=300 "${installed[@]}" >"$tmp/remove.log" 2>&1
}
trap 'remove_installed; rm -rf "$tmp"' EXIT

if [[ -z $skip ]]; then
    # Test runs of other build trees install the same packages: one at a time.
    lock=/tmp/darv-tool-package-test.lock
    [[ -e $lock ]] || (umask 0 && : >>"$lock")
    exec 9<"$lock"
    flock -w 600 9 || fail "another package test holds $lock"
    for pkg in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null)
        [[ -z $status || $status == u* ]] ||
            skip="$pkg is installed already on this machine (dpkg status '$status'): left alone"
    done
fi

if [[ -z $skip ]]; then
    chmod a+rx "$tmp"    # apt reads the files as its own user
    if "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=300 "$tmp"/darv-tool_*.deb "$tmp"/darv-sim_*.deb >"$tmp/install.log" 2>&1; then
        installed=("${packages[@]}")
    else
        cat "$tmp/install.log"
        fail "apt-get install"
    fi
    for pkg in "${installed[@]}"; do
        [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg") == "ii " ]] || fail "$pkg: not installed"
        dpkg-query -L "$pkg" >"$tmp/listed"
        for f in $(cat "$tmp/want-$pkg"); do
            [[ -f /$f ]] || fail "$pkg: /$f not installed"
            grep -qx "/$f" "$tmp/listed" || fail "$pkg: dpkg does not list /$f"
        done
    done
    if ((${#installed[@]})); then
        [[ $(/usr/bin/darv-tool --version) == "darv-tool $version" ]] || fail "installed darv-tool --version"
        if command -v man >/dev/null; then
            for pkg in "${packages[@]}"; do
                [[ $(man -w "$pkg") == "/usr/share/man/man1/$pkg.1.gz" ]] || fail "man -w $pkg: $(man -w "$pkg" 2>&1)"
            done
        fi
        # The installed client against the installed simulator.
        /usr/bin/darv-sim --port 0 >"$tmp/sim.out" 2>"$tmp/sim.err" &
        sim=$!
        port=""
        for _ in $(seq 100); do
            port=$(sed -n 's/^listening on //p' "$tmp/sim.out")
            [[ -n $port ]] && break
            sleep 0.1
        done
        if [[ -z $port ]]; then
            cat "$tmp/sim.err"
            fail "installed darv-sim did not start"
        else
            out=$(/usr/bin/darv-tool --port "$port" status 2>&1)
            rc=$?
            ((rc == 0)) && [[ $out == "Callsign   : "* ]] ||
                fail "installed darv-tool status against darv-sim: status $rc: $out"
        fi
        kill "$sim" 2>/dev/null
        wait "$sim" 2>/dev/null
    fi

    if ((${#installed[@]})); then
        if remove_installed; then
            installed=()
        else
            cat "$tmp/remove.log"
            fail "apt-get remove"
        fi
        for pkg in "${packages[@]}"; do
            status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null)
            [[ -z $status || $status == u* ]] || fail "$pkg: dpkg status '$status' after remove"
            for f in $(cat "$tmp/want-$pkg"); do
                [[ ! -e /$f ]] || fail "$pkg: /$f left after remove"
            done
            [[ ! -e /usr/share/doc/$pkg ]] || fail "$pkg: /usr/share/doc/$pkg left after remove"
        done
    fi
fi

summary="packages: ${built% }"
if [[ -n $skip ]]; then
    finish_checks package "$summary"
    echo "SKIP: apt install and remove: $skip"
    exit 77
fi
finish_checks package "$summary, installed, run and removed with apt"
