#!/usr/bin/env bash
# Keeps the man pages and the shell completions in step with the program:
# installs the build into a scratch prefix, then checks the installed files
# against the usage text that darv-tool --help prints.
# Usage: test_docs.sh SOURCE_DIR BUILD_DIR DARV_TOOL DARV_SIM|"" [COMPLETION_POINTS]
set -uo pipefail

src=$1 build=$2 tool=$3 sim=${4:-} points=${5:-}
source "$(dirname "${BASH_SOURCE[0]}")/support/checks.sh"

# Fails with message $1 unless the rest of the line, run as a command,
# succeeds.
check()
{
    local what=$1
    shift
    "$@" || fail "$what"
}

# --- the usage text -------------------------------------------------------

# Fills synopses (one per command entry, continuation lines joined) and
# globals (the entries of the Options section) from the usage text.
read_usage()
{
    synopses=()
    globals=()
    local section="" line indent text
    while IFS= read -r line; do
        case $line in
            Commands:) section=commands; continue ;;
            Options:) section=options; continue ;;
            Examples:) section=""; continue ;;
        esac
        [[ -n $section && -n $line ]] || continue
        indent=${line%%[! ]*}
        text=${line:${#indent}}
        text=${text%%  *}              # the description starts after 2 blanks
        if [[ $section == options ]]; then
            # A description on a line of its own is indented further.
            ((${#indent} == 2)) && globals+=("$text")
        elif ((${#indent} == 2)); then
            synopses+=("$text")
        elif ((${#indent} < 30)); then # a synopsis continued on the next line
            synopses[${#synopses[@]}-1]+=" $text"
        fi
    done
}

# Succeeds when the list "${@:2}" holds $1.
holds()
{
    local want=$1 item
    shift
    for item; do
        [[ $item == "$want" ]] && return 0
    done
    return 1
}

read_usage < <("$tool" --help)
check "usage text: one-line entry" holds "radio ptt on|off" "${synopses[@]}"
check "usage text: entry with its description below" \
    holds "radio connect [--model N] [--port PATH] [--baud N] [--ptt N]" "${synopses[@]}"
check "usage text: entry continued on the next line" \
    holds "stream [--frames] [--json] [--output FILE] [--date] [--count N] [--wait SECONDS] [--reconnect] [--idle-timeout SECONDS]" \
    "${synopses[@]}"
check "usage text: global options" holds "--port PORT" "${globals[@]}"
check "usage text: global option with its description below" \
    holds "--timeout SECONDS" "${globals[@]}"

# --- install --------------------------------------------------------------

stage=$tmp/stage
if ! cmake --install "$build" --prefix "$stage" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    fail "cmake --install"
    exit 1
fi
man1=$stage/share/man/man1
bash_completion=$stage/share/bash-completion/completions/darv-tool
zsh_completion=$stage/share/zsh/vendor-completions/_darv-tool
fish_completion=$stage/share/fish/vendor_completions.d/darv-tool.fish
installed=("$stage/bin/darv-tool" "$man1/darv-tool.1.gz" "$man1/darv-sim.1.gz"
    "$bash_completion" "$zsh_completion" "$fish_completion")
unit=$stage/share/doc/darv-tool/examples/darv-tool-logger.service
installed+=("$unit" "$stage/share/doc/darv-tool/README.md")
# The guides, in docs/ beside the README, whose links to them then hold.
for guide in "$src"/docs/*.md; do
    [[ ${guide##*/} == HACKING.md ]] || installed+=("$stage/share/doc/darv-tool/docs/${guide##*/}")
done
[[ -n $sim ]] && installed+=("$stage/bin/darv-sim")
for f in "${installed[@]}"; do
    check "installed: ${f#"$stage"/}" test -s "$f"
done
check "installed darv-tool runs" \
    test "$("$stage/bin/darv-tool" --version)" = "$("$tool" --version)"
# The checks below read the installed files.
((failures == 0)) || exit 1

# --- the README and the guides --------------------------------------------

# CI runs the README's test command, and the README shows both commands.
check "README shows scripts/test.sh" grep -qE '^    scripts/test\.sh( |$)' "$src/README.md"
check "README shows scripts/demo.sh" grep -qE '^    scripts/demo\.sh( |$)' "$src/README.md"
check ".ci/run runs scripts/test.sh" grep -q 'scripts/test\.sh' "$src/.ci/run"

# The headings of Markdown file $1, outside fenced code, one a line.
md_headings()
{
    awk '/^```/ { code = !code } !code && /^#+ /' "$1"
}

# The anchors of those headings, as the web view makes them: lower case,
# no punctuation, a hyphen for each blank.
md_anchors()
{
    md_headings "$1" | sed 's/^#* *//' | LC_ALL=C tr 'A-Z' 'a-z' |
        LC_ALL=C sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

# Every relative link of the README and the guides names a file that
# exists, and a heading of it when it names one; no file gives a heading
# twice (what a merge leaves when it keeps both sides' text).
for doc in "$src/README.md" "$src"/docs/*.md "$src/bench/README.md"; do
    name=${doc#"$src"/}
    check "$name: no heading twice" test -z "$(md_headings "$doc" | sort | uniq -d)"
    while IFS= read -r link; do
        case $link in http://* | https://* | mailto:*) continue ;; esac
        target=${link%%#*} anchor=""
        [[ $link == *"#"* ]] && anchor=${link#*#}
        path=$doc
        [[ -n $target ]] && path=$(dirname "$doc")/$target
        check "$name: link '$link' names a file" test -e "$path"
        [[ -n $anchor && $path == *.md && -f $path ]] &&
            check "$name: link '$link' names a heading" grep -qxF -- "$anchor" <(md_anchors "$path")
    done < <(awk '/^```/ { code = !code } !code' "$doc" | grep -o '\]([^) ]*)' | sed 's/^](//; s/)$//')
done

# --- the systemd unit example ---------------------------------------------

# It reconnects, and systemd takes it as it is (with the program where this
# install put it).
check "logger unit: runs stream --reconnect" grep -q '^ExecStart=.* stream --reconnect' "$unit"
# Its comment tells how to point it at a "cmake --install" into /usr/local:
# done here with this install's prefix, ExecStart runs the program installed.
edit=$(sed -n "s|^#   sed -i '\(/^ExecStart=/s[|]/usr/bin/darv-tool[|]/usr/local/bin/darv-tool[|]\)' .*|\1|p" "$unit")
check "logger unit: its comment tells how to run the program in /usr/local" test -n "$edit"
sed "${edit//\/usr\/local/$stage}" "$unit" >"$tmp/darv-tool-logger.service"
check "logger unit: after that edit, ExecStart runs the installed program" \
    grep -qx "ExecStart=$stage/bin/darv-tool .*" "$tmp/darv-tool-logger.service"
# and nothing else changed: the comments still say what the package does.
check "logger unit: that edit changes the ExecStart line alone" \
    cmp -s <(grep -v '^ExecStart=' "$unit") <(grep -v '^ExecStart=' "$tmp/darv-tool-logger.service")
if command -v systemd-analyze >/dev/null; then
    check "logger unit: systemd-analyze verify" \
        systemd-analyze verify "$tmp/darv-tool-logger.service"
fi

# --- man pages ------------------------------------------------------------

# Renders man page $1 as plain text, wide enough that no line is broken.
render()
{
    env -u MAN_KEEP_FORMATTING LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$1" 2>"$tmp/man.err"
}

# Trimmed lines of the rendered page, one per line.
render "$man1/darv-tool.1.gz" | sed 's/^ *//; s/ *$//' >"$tmp/darv-tool.txt"
check "man darv-tool renders without warnings" test ! -s "$tmp/man.err"
check "man darv-tool has a NAME" grep -qx "darv-tool - .*" "$tmp/darv-tool.txt"
check "man darv-tool names the version" \
    grep -qF "$("$tool" --version)" "$tmp/darv-tool.txt"

# Every command entry of the usage text heads an entry of the man page.
for syn in "${synopses[@]}"; do
    check "man darv-tool: entry '$syn'" grep -qxF -- "$syn" "$tmp/darv-tool.txt"
done
# Every global option is described (its entry starts with the option).
for opt in "${globals[@]}"; do
    check "man darv-tool: option '$opt'" grep -q -- "^$opt\b" "$tmp/darv-tool.txt"
done
# The options that the usage text does not show have entries too.
for opt in "--json" "--timeout SECONDS" "--retry N" "--count N" "--wait SECONDS" "--station NAME" "--url URL" \
    "--cacert FILE" "--insecure"; do
    check "man darv-tool: option '$opt'" grep -q -- "^$opt\b" "$tmp/darv-tool.txt"
done
for heading in SYNOPSIS "GLOBAL OPTIONS" COMMANDS "LIVE MODES" SCRIPTING "BATCH MODE" FILES ENVIRONMENT \
    "EXIT STATUS" EXAMPLES; do
    check "man darv-tool: section $heading" grep -qx "$heading" "$tmp/darv-tool.txt"
done
# A heading twice is what a merge leaves when it keeps both sides' text.
for page in darv-tool darv-sim; do
    check "man $page: no heading twice" test -z "$(awk '/^```/ { code = !code } !code && /^#+ /' \
        "$src/docs/$page.1.scd" | sort | uniq -d)"
done
check "man darv-tool: entry 'batch [--reconnect] [FILE|-]'" grep -qxF -- "batch [--reconnect] [FILE|-]" "$tmp/darv-tool.txt"
for example in "if darv-tool " "stream --output" "stream --json | jq" "--json status | jq" \
    "--filter tx.finished --count 1 --wait" "darv-tool batch <<" \
    "waterfall --span"; do
    check "man darv-tool: example with '$example'" grep -qF -- "$example" "$tmp/darv-tool.txt"
done

render "$man1/darv-sim.1.gz" | sed 's/^ *//; s/ *$//' >"$tmp/darv-sim.txt"
check "man darv-sim renders without warnings" test ! -s "$tmp/man.err"
check "man darv-sim has a NAME" grep -qx "darv-sim - .*" "$tmp/darv-sim.txt"
if [[ -n $sim ]]; then
    # Every option that darv-sim --help names has an entry in its page.
    for opt in $("$sim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        check "man darv-sim: option $opt" grep -q -- "^$opt\b" "$tmp/darv-sim.txt"
    done
fi

# --- completions: what a Tab offers, in bash, fish and zsh ----------------

# Prints what bash offers for the words "$@" after "darv-tool" (the last
# word is the one being completed), one per line. Words are split at "=" as
# readline splits them before calling the completion function.
bash_offers()
{
    bash --norc --noprofile -c '
        file=$1; shift
        COMP_WORDS=(darv-tool)
        for w in "$@"; do
            while [[ $w == *=* ]]; do
                COMP_WORDS+=("${w%%=*}" "=")
                w=${w#*=}
            done
            [[ -n $w || ${COMP_WORDS[-1]} != "=" ]] && COMP_WORDS+=("$w")
        done
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        source "$file"
        compspec=$(complete -p darv-tool) || exit 1
        fn=${compspec#*-F }
        fn=${fn%% *}
        "$fn" darv-tool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_completion" "$@"
}

# The same for fish, which takes the command line as one text.
fish_offers()
{
    local line="darv-tool" w
    for w in "$@"; do
        line+=" ${w// /\\ }"
    done
    XDG_CONFIG_HOME=$tmp/xdg XDG_DATA_HOME=$tmp/xdg XDG_CACHE_HOME=$tmp/xdg \
        fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
        "$fish_completion" "$line" | cut -f1
}

# The station names come from the installed darv-tool, which reads them
# from this configuration (fish_offers runs with the same XDG_CONFIG_HOME).
mkdir -p "$tmp/xdg/darv-tool"
printf 'default = home\n[station home]\nport = 2102\n[station shack.far]\nurl = ws://127.0.0.1:1/\n' \
    >"$tmp/xdg/darv-tool/config"
export XDG_CONFIG_HOME=$tmp/xdg DARV_TOOL_STATION=
export PATH=$stage/bin:$PATH

# And for zsh, through one interactive zsh on a pseudo-terminal that the
# coprocess keeps for all questions (starting one costs half a second).
coproc ZSH { zsh -f "$src/tests/zsh_offers.zsh" "${zsh_completion%/*}" 2>&1; }
exec 7<&"${ZSH[0]}" 8>&"${ZSH[1]}"
zsh_offers()
{
    local line="darv-tool" w
    for w in "$@"; do
        line+=" ${w// /\\ }"
    done
    printf '%s\n' "$line" >&8
    while IFS= read -r -t 10 w <&7 && [[ $w != $'\x04' ]]; do
        printf '%s\n' "$w"
    done
}

# Succeeds when shell $1, completing the words "${@:3}", offers every word
# of $2. Bash offers the value of "--opt=value" alone, fish and zsh the
# whole word, and file names come with or without their directory: only
# the name counts.
offers()
{
    local shell=$1 want=$2 w
    shift 2
    local got
    got=$("${shell}_offers" "$@" | sed 's/^--[a-z-]*=//; s|^.*/||')
    for w in $want; do
        grep -qxF -- "$w" <<<"$got" || {
            echo "  $shell offers for 'darv-tool $*': $(echo $got)"
            return 1
        }
    done
}

# Walks each synopsis word by word, as a user would type it, and checks that
# the completion offers its command word, each literal word (subcommands,
# on|off) after the words before it, and each option after "--". Values the
# user types (CALLSIGN, "text", key=val) are filled in with X.
check_synopses()
{
    local shell=$1 syn tok words
    for syn in "${synopses[@]}"; do
        read -r -a toks <<<"$syn"
        words=()
        local skipping=0
        for tok in "${toks[@]}"; do
            if ((skipping)); then
                [[ $tok == *"]" ]] && skipping=0
                continue
            fi
            if [[ $tok == "[--"* ]]; then
                local opt=${tok#[}
                opt=${opt%]}
                check "$shell: '$syn' offers $opt" offers "$shell" "$opt" "${words[@]}" --
                [[ $tok == *"]" ]] || skipping=1
            elif [[ $tok == "["* ]]; then
                [[ $tok == *"]" ]] || skipping=1
            elif [[ $tok =~ ^[a-z]+(\|[a-z]+)*$ ]]; then
                check "$shell: '$syn' offers ${tok//|/ }" offers "$shell" "${tok//|/ }" "${words[@]}" ""
                words+=("${tok%%|*}")
            else
                words+=(X)
            fi
        done
    done
}

events="message.decoded message.frame tx.started tx.finished tx.queued
    radio.connected radio.disconnected config.changed error"
commands=$(printf '%s\n' "${synopses[@]}" | cut -d' ' -f1 | sort -u)
touch "$tmp/rx-log-1" "$tmp/rx-log-2"

# Values of options and the global options before the command word.
check_values()
{
    local shell=$1
    check "$shell: radio subcommands" offers "$shell" \
        "get connect disconnect freq ptt tune power volume mute unmute" radio ""
    check "$shell: send --submode" offers "$shell" "normal fast turbo slow ultra" send X --submode ""
    check "$shell: send --submode=" offers "$shell" "normal fast turbo slow ultra" send X --submode=
    check "$shell: send --submode=tu" offers "$shell" "turbo" send X --submode=tu
    check "$shell: radio connect --ptt" offers "$shell" "0 1 2 3" radio connect --ptt ""
    check "$shell: radio connect --ptt=" offers "$shell" "0 1 2 3" radio connect --model 3073 --ptt=
    check "$shell: monitor --filter" offers "$shell" "$events" monitor --filter ""
    check "$shell: monitor --filter=tx" offers "$shell" "tx.started tx.finished tx.queued" monitor --filter=tx
    check "$shell: stream --output FILE" offers "$shell" "rx-log-1 rx-log-2" \
        stream --json --output "$tmp/rx-"
    check "$shell: stream --output=FILE" offers "$shell" "rx-log-1" stream --output="$tmp/rx-log-1"
    check "$shell: monitor unattended options" offers "$shell" "--reconnect --idle-timeout" \
        monitor --filter tx --
    check "$shell: stream unattended options" offers "$shell" "--reconnect --idle-timeout" \
        stream --output "$tmp/rx-log-1" --
    check "$shell: global options" offers "$shell" \
        "--host --port --json --timeout --station --url --cacert --insecure --version --help" --
    check "$shell: --station names" offers "$shell" "home shack.far" --station ""
    check "$shell: --station=" offers "$shell" "shack.far" --json --station=sh
    check "$shell: commands after --station S --insecure" offers "$shell" "$commands" \
        --station home --insecure ""
    check "$shell: commands after --url=U --cacert F" offers "$shell" "$commands" \
        --url=wss://h/ --cacert "$tmp/rx-log-1" ""
    check "$shell: --cacert FILE" offers "$shell" "rx-log-1 rx-log-2" --cacert "$tmp/rx-"
    check "$shell: options after --host" offers "$shell" "--port" --host shack --
    check "$shell: options after --json" offers "$shell" "--port --timeout" --json --
    check "$shell: commands after --json --timeout S" offers "$shell" "$commands" \
        --json --timeout 2.5 ""
    check "$shell: commands after --timeout=S" offers "$shell" "$commands" --timeout=5 ""
    check "$shell: monitor options" offers "$shell" "--filter --json --count --wait" monitor --
    check "$shell: stream options" offers "$shell" "--frames --output --count --wait" stream --json --
    check "$shell: monitor --filter after the bounds" offers "$shell" "tx.started tx.finished" \
        monitor --count 1 --wait=30 --filter tx.
    check "$shell: commands after --host H" offers "$shell" "$commands" --host shack ""
    check "$shell: commands after --port=N --host H" offers "$shell" "$commands" \
        --port=2103 --host shack ""
    check "$shell: family after global options" offers "$shell" "devices restart" \
        --port 2103 audio ""
    check "$shell: radio ptt" offers "$shell" "on off" radio ptt ""
    check "$shell: radio ptt on --for" offers "$shell" "--for" radio ptt on --
    check "$shell: watch rules" offers "$shell" "--call --grid --within --snr-above --to-me --text" \
        watch --json --
    check "$shell: watch --exec COMMAND" offers "$shell" "sh" watch --to-me --exec s
    check "$shell: watch --exec COMMAND FILE" offers "$shell" "rx-log-1 rx-log-2" \
        watch --to-me --exec cat "$tmp/rx-"
    check "$shell: watch options after ;" offers "$shell" "--once-per --hook-timeout" \
        watch --to-me --exec cat X '\;' --
    check "$shell: watch options after the hook's --count" offers "$shell" "--once-per --hook-timeout" \
        watch --to-me --exec cat X --count 1 --
    check "$shell: help COMMAND" offers "$shell" "$commands" help ""
    check "$shell: batch FILE" offers "$shell" "rx-log-1 rx-log-2" batch "$tmp/rx-"
}

# Succeeds when shell $1 offers nothing at all for the words "${@:2}".
offers_nothing()
{
    local shell=$1
    shift
    local got
    got=$("${shell}_offers" "$@")
    [[ -z $got ]] || {
        echo "  $shell offers for 'darv-tool $*': $(echo $got)"
        return 1
    }
}

# Places where a Tab must not put words into the command line.
check_silence()
{
    local shell=$1
    check "$shell: nothing for the send text" offers_nothing "$shell" send ""
    check "$shell: nothing after qso adif" offers_nothing "$shell" qso adif ""
    check "$shell: nothing after tx hb" offers_nothing "$shell" tx hb ""
    check "$shell: nothing for the radio freq value" offers_nothing "$shell" radio freq ""
    check "$shell: nothing for the --timeout value" offers_nothing "$shell" --timeout ""
    check "$shell: nothing for the --url value" offers_nothing "$shell" --url ""
    check "$shell: nothing for the --count value" offers_nothing "$shell" monitor --count ""
    check "$shell: nothing for the --wait value" offers_nothing "$shell" stream --wait=""
    check "$shell: nothing for the heard --grid value" offers_nothing "$shell" heard --grid ""
    check "$shell: nothing after batch FILE" offers_nothing "$shell" batch "$tmp/rx-log-1" ""
    check "$shell: no watch option inside the hook's words" offers_nothing "$shell" \
        watch --to-me --exec cat --on
    check "$shell: nothing for the --once-per value after a hook" offers_nothing "$shell" \
        watch --to-me --exec cat X --once-per ""
}

# Succeeds when shell $1 offers exactly the words $2 after the words
# "${@:4}" when $3 is typed: an empty $3 compares the words that do not
# begin with "-", a $3 of "-" those that do.
same_words()
{
    local shell=$1 want=$2 typed=$3
    shift 3
    local got expected
    got=$("${shell}_offers" "$@" "$typed" | sed 's/=$//' | sort -u)
    [[ -n $typed ]] || got=$(grep -v -- '^-' <<<"$got")
    expected=$(printf '%s\n' $want | sort -u)
    [[ $got == "$expected" ]] || {
        echo "  $shell offers for 'darv-tool $* $typed': $(echo $got)"
        echo "  the command table: $(echo $expected)"
        return 1
    }
}

# At each place where the command table offers words (completion_points
# prints them: the words before, a tab, the words), each shell offers the
# same words, no more and no fewer. Words in capitals are any word.
# (Values that are names of files or hosts are not table words.)
check_table()
{
    local shell=$1 before offered w
    while IFS=$'\t' read -r before offered; do
        local words=()
        for w in $before; do
            [[ $w =~ ^[A-Z_]+$ ]] && w=X
            words+=("$w")
        done
        local plain=() dashed=()
        for w in $offered; do
            if [[ $w == -* ]]; then dashed+=("$w"); else plain+=("$w"); fi
        done
        # Where the command's operand is a file ("batch [--reconnect]
        # [FILE|-]"), the shells offer file names, which are no table words.
        local synopsis takesFile=""
        for synopsis in "${synopses[@]}"; do
            [[ $synopsis == "$before "*"[FILE|-]"* ]] && takesFile=1
        done
        [[ -n $takesFile ]] || check "$shell: the table's words after '$before'" \
            same_words "$shell" "${plain[*]}" "" "${words[@]}"
        # After an option, a "-" may begin its value; fish offers options.
        [[ ${words[-1]:-} == --* ]] && continue
        check "$shell: the table's options after '$before'" \
            same_words "$shell" "${dashed[*]}" "-" "${words[@]}"
    done < <("$points")
}

for shell in bash fish zsh; do
    check_synopses "$shell"
    check_values "$shell"
    check_silence "$shell"
    [[ -n $points ]] && check_table "$shell"
done
check "zsh -n _darv-tool" zsh -n "$zsh_completion"
check "fish -n darv-tool.fish" fish -n "$fish_completion"

finish_checks docs "docs: man pages, completions and install tree agree with the usage text"
