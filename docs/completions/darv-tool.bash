# bash completion for darv-tool                             -*- shell-script -*-
# Installed as share/bash-completion/completions/darv-tool, where
# bash-completion loads it on the first Tab; "source darv-tool.bash" works too.

_darv_tool_commands="status config audio radio messages spectrum send tx
    monitor stream bands solar version qso inbox batch shell console waterfall stations help heard watch
    record history mqtt check"
# The events that monitor shows (it never shows status and spectrum).
_darv_tool_events="message.decoded message.frame tx.started tx.finished
    tx.queued radio.connected radio.disconnected config.changed error"

# Rebuilds the words as darv-tool sees them: readline splits "--opt=value"
# at the "=" into three words.  Sets words, cword and cur.
_darv_tool_words()
{
    words=()
    cword=0
    local i w
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        w=${COMP_WORDS[i]}
        if ((i > 1)) && [[ $w == "=" || ${COMP_WORDS[i-1]} == "=" ]]; then
            words[${#words[@]}-1]+=$w
        else
            words+=("$w")
        fi
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    cur=${words[cword]}
}

# Offers those of the words $1 that start with the text being completed.
_darv_tool_offer()
{
    local IFS=$' \t\n'
    COMPREPLY+=($(compgen -W "$1" -- "$cur"))
}

# Offers values of the kind $1 for an option.
_darv_tool_value()
{
    local IFS=$'\n'
    case $1 in
        submode) _darv_tool_offer "normal fast turbo slow ultra" ;;
        ptt) _darv_tool_offer "0 1 2 3" ;;
        band) _darv_tool_offer "160m 80m 60m 40m 30m 20m 17m 15m 12m 10m 6m 4m 2m 1.25m 70cm" ;;
        sort) _darv_tool_offer "last count best far" ;;
        event) _darv_tool_offer "$_darv_tool_events" ;;
        host) COMPREPLY+=($(compgen -A hostname -- "$cur")) ;;
        station)
            # The profiles' names, as "darv-tool stations" lists them.
            _darv_tool_offer "$(command darv-tool stations 2>/dev/null | cut -d' ' -f1)"
            ;;
        file)
            compopt -o filenames 2>/dev/null
            COMPREPLY+=($(compgen -f -- "$cur"))
            ;;
    esac
}

# Completes inside a list of options and words $1.  $2 lists the options
# that take a value as "--opt:kind"; their value is completed after
# "--opt " and after "--opt=" (readline replaces only the part after "=").
_darv_tool_options()
{
    local pair opt
    for pair in $2; do
        opt=${pair%%:*}
        if [[ $prev == "$opt" ]]; then
            _darv_tool_value "${pair#*:}"
            return
        fi
        if [[ $cur == "$opt="* ]]; then
            cur=${cur#*=}
            _darv_tool_value "${pair#*:}"
            return
        fi
    done
    _darv_tool_offer "$1"
}

_darv_tool()
{
    local words cword cur prev
    COMPREPLY=()
    _darv_tool_words
    prev=${words[cword-1]}

    # Global options stand before the command word.
    local i=1
    while ((i < cword)); do
        case ${words[i]} in
            --host | --port | --timeout | --retry | --station | --url | --cacert) ((i += 2)) ;;
            --host=* | --port=* | --timeout=* | --retry=* | --station=* | --url=* | --cacert=* | --json | --insecure)
                ((i += 1)) ;;
            *) break ;;
        esac
    done
    if ((i >= cword)); then
        if [[ $cur == -* || $prev == --host || $prev == --port || $prev == --timeout || $prev == --retry ||
            $prev == --station || $prev == --url || $prev == --cacert ]]; then
            _darv_tool_options "--host --port --json --timeout --retry --station --url --cacert --insecure
                --version --help -h" \
                "--host:host --port:number --timeout:number --retry:number --station:station --url:url --cacert:file"
        else
            _darv_tool_offer "$_darv_tool_commands"
        fi
        return 0
    fi

    # pos 1 is the word right after the command word.
    _darv_tool_family "${words[i]}" "${words[i+1]}" $((cword - i))
    return 0
}

# Completes the arguments of command $1, whose first argument is $2, at
# argument position $3.
_darv_tool_family()
{
    local cmd=$1 sub=$2 pos=$3
    case $cmd in
        config)
            if ((pos == 1)); then
                _darv_tool_offer "get set"
            elif [[ $sub == set && $cur == -* ]]; then
                _darv_tool_offer "--text"
            fi
            ;;
        audio) ((pos == 1)) && _darv_tool_offer "devices restart" ;;
        radio)
            if ((pos == 1)); then
                _darv_tool_offer "get connect disconnect freq ptt tune power
                    volume mute unmute"
            elif [[ $sub == ptt ]]; then
                if ((pos == 2)); then
                    _darv_tool_offer "on off"
                elif ((pos == 3)) && [[ ${words[cword-1]} == on ]]; then
                    _darv_tool_offer "--for"
                fi
            elif [[ $sub == connect ]]; then
                _darv_tool_options "--model --port --baud --ptt" \
                    "--model:number --port:file --baud:number --ptt:ptt"
            fi
            ;;
        messages)
            _darv_tool_options "clear --offset --limit" \
                "--offset:number --limit:number"
            ;;
        qso)
            # "adif" counts only as the first argument, and then stands alone.
            if ((pos == 1)); then
                _darv_tool_options "adif --offset --limit"
            elif [[ $sub != adif ]]; then
                _darv_tool_options "--offset --limit" \
                    "--offset:number --limit:number"
            fi
            ;;
        send)
            # The first argument is the message text, whatever it looks like.
            ((pos > 1)) && _darv_tool_options "--submode --wait-sent" "--submode:submode"
            ;;
        tx)
            ((pos == 1)) && _darv_tool_offer "hb snr info grid status hearing
                enable disable queue clear"
            ;;
        monitor)
            _darv_tool_options "--filter --json --date --count --wait --reconnect --idle-timeout
                --output" \
                "--filter:event --count:number --wait:number --idle-timeout:number --output:file"
            ;;
        stream)
            _darv_tool_options "--frames --json --output --date --count --wait --reconnect --idle-timeout" \
                "--output:file --count:number --wait:number --idle-timeout:number"
            ;;
        waterfall)
            _darv_tool_options "--min --max --span --reconnect --idle-timeout" \
                "--min:number --max:number --span:number --idle-timeout:number"
            ;;
        heard)
            _darv_tool_options "--grid --json --count --wait --reconnect --idle-timeout --date" \
                "--grid:locator --count:number --wait:number --idle-timeout:number"
            ;;
        watch)
            # After --exec, up to a lone ";" or the first of the options
            # that may follow it: the hook's command, then its arguments
            # (files, say).
            local k
            for ((k = cword - 1; k > cword - pos; k--)); do
                case ${words[k]} in
                    ';' | '\;' | "';'" | '";"') break ;;
                    --once-per | --hook-timeout | --count | --wait | --reconnect | --idle-timeout) break ;;
                    --once-per=* | --hook-timeout=* | --count=* | --wait=* | --idle-timeout=*) break ;;
                esac
                if [[ ${words[k]} == --exec ]]; then
                    if ((k == cword - 1)); then
                        COMPREPLY+=($(compgen -c -- "$cur"))
                    else
                        _darv_tool_value file
                    fi
                    return
                fi
            done
            _darv_tool_options "--call --grid --within --snr-above --to-me --text --exec
                --once-per --hook-timeout --my-grid --json --count --wait --reconnect
                --idle-timeout --date --output" \
                "--call:text --grid:text --within:number --snr-above:number --text:text
                --once-per:number --hook-timeout:number --my-grid:text --count:number
                --wait:number --idle-timeout:number --output:file"
            ;;
        record)
            _darv_tool_options "--station --db --json --mqtt --broker-cacert --broker-insecure
                --broker-password-file --wait --idle-timeout" \
                "--station:station --db:file --mqtt:text --broker-cacert:file
                --broker-password-file:file --wait:number --idle-timeout:number"
            ;;
        mqtt)
            _darv_tool_options "--broker --prefix --client-id --ha-discovery --allow-commands
                --allow-transmit --broker-cacert --broker-insecure --broker-password-file --wait
                --idle-timeout" \
                "--broker:text --prefix:text --client-id:text --broker-cacert:file
                --broker-password-file:file --wait:number --idle-timeout:number"
            ;;
        bands) ((pos == 1)) && _darv_tool_offer "set reset use" ;;
        check)
            _darv_tool_options "--max-silence --max-queue --require-radio --require-audio --ptt-off
                --timeout" \
                "--max-silence:text --max-queue:text --timeout:number"
            ;;
        inbox) ((pos == 1)) && _darv_tool_offer "send store delete markread" ;;
        batch)
            # One file, with --reconnect before it; nothing after the file.
            if [[ $cur == -* ]]; then
                _darv_tool_offer "--reconnect"
            elif ((pos == 1)) || [[ $prev == --reconnect && $pos == 2 ]]; then
                _darv_tool_value file
            fi
            ;;
        history)
            local opts="--db --json --since --from --to --band --call --grid --receiver --sort
                --limit --adif --csv --best --dial --plot --square --locator --html --svg"
            local kinds="--db:file --since:text --from:text --to:text --band:band --call:text
                --grid:text --receiver:text --sort:sort --limit:number --dial:number
                --square:text --locator:text --html:file --svg:file"
            if ((pos == 1)); then
                _darv_tool_options "heard call hours export import stats map report $opts" "$kinds"
            elif [[ $sub == import && $cur != -* && " $kinds " != *" $prev:"* ]]; then
                _darv_tool_value file
            else
                _darv_tool_options "$opts" "$kinds"
            fi
            ;;
        help) ((pos == 1)) && _darv_tool_offer "$_darv_tool_commands" ;;
    esac
}

complete -F _darv_tool darv-tool
