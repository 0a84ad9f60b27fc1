# fish completion for darv-tool, installed as
# share/fish/vendor_completions.d/darv-tool.fish.

# The command word: the first word that is not a global option or its value.
function __darv_tool_command
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        switch $words[1]
            case --host --port --timeout --retry --station --url --cacert
                set -e words[1..2]
            case '--host=*' '--port=*' '--timeout=*' '--retry=*' '--station=*' '--url=*' '--cacert=*' --json --insecure
                set -e words[1]
            case '*'
                echo $words[1]
                return 0
        end
    end
    return 1
end

# The words after the command word, before the one being completed.
function __darv_tool_args
    set -l words (commandline -opc)
    set -l cmd (__darv_tool_command)
    or return
    set -l i (contains -i -- $cmd $words)
    string join \n -- $words[(math $i + 1)..-1]
end

function __darv_tool_no_command
    not __darv_tool_command >/dev/null
end

# True when the command word is $argv[1] and, with a second argument, the
# first word after it is $argv[2].
function __darv_tool_is
    set -l cmd (__darv_tool_command); or return
    test "$cmd" = $argv[1]; or return
    set -l args (__darv_tool_args)
    set -q argv[2]; or return 0
    test "$args[1]" = $argv[2]
end

# True when the command word is $argv[1] and nothing follows it yet.
function __darv_tool_at_sub
    set -l cmd (__darv_tool_command); or return
    test "$cmd" = $argv[1]; or return
    test (count (__darv_tool_args)) -eq 0
end

complete -c darv-tool -f

# Global options, before the command word.
complete -c darv-tool -n __darv_tool_no_command -l host -x -a '(__fish_print_hostnames)' -d 'Vorlen host (default: localhost)'
complete -c darv-tool -n __darv_tool_no_command -l port -x -d 'WebSocket port (default: 2102)'
complete -c darv-tool -n __darv_tool_no_command -l json -d 'Print replies and events as JSON lines'
complete -c darv-tool -n __darv_tool_no_command -l timeout -x -d 'Seconds to wait for greeting and reply (default: 10)'
complete -c darv-tool -n __darv_tool_no_command -l retry -x -d 'Try to connect up to N more times'
complete -c darv-tool -n __darv_tool_no_command -l station -x -a '(command darv-tool stations 2>/dev/null | string split -f1 " ")' -d 'Station profile'
complete -c darv-tool -n __darv_tool_no_command -l url -x -d 'ws:// or wss:// URL of the station'
complete -c darv-tool -n __darv_tool_no_command -l cacert -r -F -d 'Certificates to trust for wss://'
complete -c darv-tool -n __darv_tool_no_command -l insecure -d 'wss:// without the certificate check'
complete -c darv-tool -n __darv_tool_no_command -l version -d 'Show version and exit'
complete -c darv-tool -n __darv_tool_no_command -l help -s h -d 'Show the usage text'

# Command words.
complete -c darv-tool -n __darv_tool_no_command -a status -d 'Show current status'
complete -c darv-tool -n __darv_tool_no_command -a config -d 'Print or set the configuration'
complete -c darv-tool -n __darv_tool_no_command -a audio -d 'List audio devices or restart audio I/O'
complete -c darv-tool -n __darv_tool_no_command -a radio -d 'Show and control the radio'
complete -c darv-tool -n __darv_tool_no_command -a messages -d 'View or clear decoded messages'
complete -c darv-tool -n __darv_tool_no_command -a spectrum -d 'Show spectrum snapshot'
complete -c darv-tool -n __darv_tool_no_command -a send -d 'Transmit a message'
complete -c darv-tool -n __darv_tool_no_command -a tx -d 'Heartbeat, queries, TX enable and queue'
complete -c darv-tool -n __darv_tool_no_command -a shell -d 'Type commands with history and Tab completion'
complete -c darv-tool -n __darv_tool_no_command -a console -d 'The shell with the band live above the prompt'
complete -c darv-tool -n __darv_tool_no_command -a stations -d 'List the station profiles'
complete -c darv-tool -n __darv_tool_no_command -a monitor -d 'Stream all live events'
complete -c darv-tool -n __darv_tool_no_command -a stream -d 'Stream decoded messages'
complete -c darv-tool -n __darv_tool_no_command -a waterfall -d 'Draw the band as a scrolling waterfall'
complete -c darv-tool -n __darv_tool_no_command -a heard -d 'Who is on the air, with distances and bearings'
complete -c darv-tool -n __darv_tool_no_command -a bands -d 'List, set, reset or tune to band entries'
complete -c darv-tool -n __darv_tool_no_command -a solar -d 'Show current solar data'
complete -c darv-tool -n __darv_tool_no_command -a version -d 'Show Vorlen version info'
complete -c darv-tool -n __darv_tool_no_command -a qso -d 'Show the QSO log or export ADIF'
complete -c darv-tool -n __darv_tool_no_command -a inbox -d 'List and manage inbox messages'
complete -c darv-tool -n __darv_tool_no_command -a batch -d 'Run many command lines over one connection'
complete -c darv-tool -n __darv_tool_no_command -a watch -d 'Print or run a command for the messages that meet rules'
complete -c darv-tool -n __darv_tool_no_command -a record -d 'Write every decoded message into the history'
complete -c darv-tool -n __darv_tool_no_command -a check -d 'Watchdog for a monitoring system: one line, status 0-3'
complete -c darv-tool -n __darv_tool_no_command -a history -d 'Query, export or import the station history'
complete -c darv-tool -n __darv_tool_no_command -a mqtt -d 'Bridge the station to an MQTT broker'
complete -c darv-tool -n __darv_tool_no_command -a help -d 'Show the forms and options of a command'

# help: a command word.
complete -c darv-tool -n '__darv_tool_at_sub help' -a 'status config audio radio messages spectrum send tx monitor stream waterfall bands solar version qso inbox batch shell console stations help heard watch record history mqtt check'

# config, audio, bands, inbox, tx: a subcommand first.
complete -c darv-tool -n '__darv_tool_at_sub config' -a 'get set'
complete -c darv-tool -n '__darv_tool_is config set' -l text -d 'Send the values of the pairs after it as strings'
complete -c darv-tool -n '__darv_tool_at_sub audio' -a 'devices restart'
complete -c darv-tool -n '__darv_tool_at_sub bands' -a 'set reset use'
complete -c darv-tool -n '__darv_tool_at_sub inbox' -a 'send store delete markread'
complete -c darv-tool -n '__darv_tool_at_sub tx' -a 'hb snr info grid status hearing enable disable queue clear'

# radio
complete -c darv-tool -n '__darv_tool_at_sub radio' -a 'get connect disconnect freq ptt tune power volume mute unmute'
complete -c darv-tool -n '__darv_tool_is radio ptt; and test (count (__darv_tool_args)) -eq 1' -a 'on off'
complete -c darv-tool -n '__darv_tool_is radio ptt; and test (count (__darv_tool_args)) -eq 2; and test (__darv_tool_args)[2] = on' -l for -x -d 'Key for at most SECONDS, then unkey (at most 600)'
complete -c darv-tool -n '__darv_tool_is radio connect' -l model -x -d 'Rig model number'
complete -c darv-tool -n '__darv_tool_is radio connect' -l port -r -F -d 'Serial port of the rig'
complete -c darv-tool -n '__darv_tool_is radio connect' -l baud -x -d 'Baud rate'
complete -c darv-tool -n '__darv_tool_is radio connect' -l ptt -x -a '0\tVOX 1\tCAT 2\tDTR 3\tRTS' -d 'PTT method'

# messages: "clear" anywhere; qso: "adif" as the first argument only.
complete -c darv-tool -n '__darv_tool_is messages' -a clear -d 'Clear message log'
complete -c darv-tool -n '__darv_tool_is messages' -l offset -x -d 'First message to show'
complete -c darv-tool -n '__darv_tool_is messages' -l limit -x -d 'Number of messages (default: 50)'
complete -c darv-tool -n '__darv_tool_at_sub qso' -a adif -d 'Export QSO log as ADIF'
complete -c darv-tool -n '__darv_tool_is qso; and not __darv_tool_is qso adif' -l offset -x -d 'First entry to show'
complete -c darv-tool -n '__darv_tool_is qso; and not __darv_tool_is qso adif' -l limit -x -d 'Number of entries (default: 50)'

# send: the first argument is the message text.
complete -c darv-tool -n '__darv_tool_is send; and test (count (__darv_tool_args)) -ge 1' -l submode -x -a 'normal fast turbo slow ultra' -d 'Submode'
complete -c darv-tool -n '__darv_tool_is send; and test (count (__darv_tool_args)) -ge 1' -l wait-sent -d 'Exit once the message is on the air'

# monitor and stream
complete -c darv-tool -n '__darv_tool_is monitor' -l filter -x -a 'message.decoded message.frame tx.started tx.finished tx.queued radio.connected radio.disconnected config.changed error' -d 'Only events whose name contains EVENT'
complete -c darv-tool -n '__darv_tool_is stream' -l frames -d 'Also print single received frames'
complete -c darv-tool -n '__darv_tool_is stream' -l json -d 'Print compact JSON, one object per line'
complete -c darv-tool -n '__darv_tool_is stream' -l output -r -F -d 'Append lines to FILE'
complete -c darv-tool -n '__darv_tool_is monitor' -l output -r -F -d 'Append lines to FILE'
complete -c darv-tool -n '__darv_tool_is monitor' -l json -d 'Print each event as one JSON line'
for mode in monitor stream
    complete -c darv-tool -n "__darv_tool_is $mode" -l date -d 'Bracket the UTC date and time of arrival'
end
for mode in monitor stream watch
    complete -c darv-tool -n "__darv_tool_is $mode" -l count -x -d 'End after N events'
    complete -c darv-tool -n "__darv_tool_is $mode" -l wait -x -d 'End after SECONDS'
end
for mode in monitor stream waterfall heard watch
    complete -c darv-tool -n "__darv_tool_is $mode" -l reconnect -d 'Reconnect when the connection is lost'
    complete -c darv-tool -n "__darv_tool_is $mode" -l idle-timeout -x -d 'Seconds without data before the link counts as dead'
end

# batch: a file of command lines, and --reconnect.
complete -c darv-tool -n '__darv_tool_at_sub batch' -F -d 'Command file'
complete -c darv-tool -n '__darv_tool_is batch' -l reconnect -d 'Reconnect after a lost connection and go on'

# waterfall
complete -c darv-tool -n '__darv_tool_is waterfall' -l min -x -d 'Darkest level (dB); else it follows the data'
complete -c darv-tool -n '__darv_tool_is waterfall' -l max -x -d 'Brightest level (dB); else it follows the data'
complete -c darv-tool -n '__darv_tool_is waterfall' -l span -x -d 'Only LO-HI Hz'

# history: its subcommands first, then its options; import takes files.
complete -c darv-tool -n '__darv_tool_at_sub history' -a 'heard call hours export import stats map report'
complete -c darv-tool -n '__darv_tool_is history' -l db -r -F -d 'The history: a file, or postgresql://[USER@]HOST[:PORT]/DBNAME'
complete -c darv-tool -n '__darv_tool_is history' -l json -d 'One JSON object a line'
complete -c darv-tool -n '__darv_tool_is history' -l since -x -d 'Heard in the last DURATION (90m, 24h, 7d)'
complete -c darv-tool -n '__darv_tool_is history' -l from -x -d 'Heard at or after TIME (ISO 8601)'
complete -c darv-tool -n '__darv_tool_is history' -l to -x -d 'Heard before TIME (ISO 8601)'
complete -c darv-tool -n '__darv_tool_is history' -l band -x -a '160m 80m 60m 40m 30m 20m 17m 15m 12m 10m 6m 4m 2m 1.25m 70cm' -d 'On BAND'
complete -c darv-tool -n '__darv_tool_is history' -l call -x -d 'The sender matches PATTERN'
complete -c darv-tool -n '__darv_tool_is history' -l grid -x -d 'The sender\'s locator begins with PREFIX'
complete -c darv-tool -n '__darv_tool_is history' -l receiver -x -d 'Heard by receiver NAME'
complete -c darv-tool -n '__darv_tool_is history' -l sort -x -a 'last count best far' -d 'heard: the order'
complete -c darv-tool -n '__darv_tool_is history' -l limit -x -d 'At most N rows'
complete -c darv-tool -n '__darv_tool_is history' -l adif -d 'export: as ADIF'
complete -c darv-tool -n '__darv_tool_is history' -l csv -d 'export: as CSV'
complete -c darv-tool -n '__darv_tool_is history' -l best -d 'export: the best reception per call and band'
complete -c darv-tool -n '__darv_tool_is history' -l dial -x -d 'import: the dial frequency in kHz'
complete -c darv-tool -n '__darv_tool_is history' -l plot -d 'call: SNR over time as a chart'
complete -c darv-tool -n '__darv_tool_is history' -l square -x -d 'map: the squares of FIELD'
complete -c darv-tool -n '__darv_tool_is history' -l locator -x -d 'map, report: the own locator'
complete -c darv-tool -n '__darv_tool_is history' -l html -r -F -d 'report: the page to FILE'
complete -c darv-tool -n '__darv_tool_is history' -l svg -r -a '(__fish_complete_directories)' -d 'report: each picture to DIR'
complete -c darv-tool -n '__darv_tool_is history import' -F -d 'stream --json or monitor --json file'

# heard
complete -c darv-tool -n '__darv_tool_is heard' -l grid -x -d 'Own locator for distances (FN42, FN42ab)'
complete -c darv-tool -n '__darv_tool_is heard' -l json -d 'Print each changed row as one JSON object'
complete -c darv-tool -n '__darv_tool_is heard' -l count -x -d 'End after N rows changed'
complete -c darv-tool -n '__darv_tool_is heard' -l wait -x -d 'End after SECONDS'
complete -c darv-tool -n '__darv_tool_is heard' -l date -d 'In a pipe or file, a first column with when the table was written'
# watch: its rules and options, and after --exec (up to a lone ";" or the
# first of the options that may follow it) the hook's command, then its
# arguments.
function __darv_tool_exec_words
    set -l n 0
    set -l inside 1
    for w in (__darv_tool_args)
        if test "$w" = --exec
            set inside 0
            set n 0
        else if test "$w" = ';'
            set inside 1
        else if string match -qr -- '^--(once-per|hook-timeout|count|wait|reconnect|idle-timeout)(=|$)' $w
            set inside 1
        else
            set n (math $n + 1)
        end
    end
    test $inside -eq 0; or return 1
    echo $n
end
function __darv_tool_watch_options
    __darv_tool_is watch; and not __darv_tool_exec_words >/dev/null
end
complete -c darv-tool -n '__darv_tool_is watch; and test (__darv_tool_exec_words) = 0' -a '(__fish_complete_command)'
complete -c darv-tool -n '__darv_tool_is watch; and test (__darv_tool_exec_words) -gt 0 2>/dev/null' -F
complete -c darv-tool -n __darv_tool_watch_options -l call -x -d 'The sender matches PATTERN (* and ?), any of them'
complete -c darv-tool -n __darv_tool_watch_options -l grid -x -d "The sender's locator begins with PREFIX"
complete -c darv-tool -n __darv_tool_watch_options -l within -x -d 'The sender at most KM km away'
complete -c darv-tool -n __darv_tool_watch_options -l snr-above -x -d 'Heard above DB dB'
complete -c darv-tool -n __darv_tool_watch_options -l to-me -d "Directed to the station's callsign"
complete -c darv-tool -n __darv_tool_watch_options -l text -x -d 'The message text holds WORDS'
complete -c darv-tool -n __darv_tool_watch_options -l exec -d 'Run COMMAND for each match (up to a lone ;)'
complete -c darv-tool -n __darv_tool_watch_options -l once-per -x -d 'A station fires at most once in SECONDS'
complete -c darv-tool -n __darv_tool_watch_options -l hook-timeout -x -d 'Kill a hook after SECONDS (default 30)'
complete -c darv-tool -n __darv_tool_watch_options -l my-grid -x -d "The station's own locator"
complete -c darv-tool -n __darv_tool_watch_options -l json -d 'Print each match as one JSON line'
complete -c darv-tool -n __darv_tool_watch_options -l date -d 'Bracket the UTC date and time of arrival'
complete -c darv-tool -n __darv_tool_watch_options -l output -r -F -d 'Append lines to FILE'

# mqtt
complete -c darv-tool -n '__darv_tool_is mqtt' -l broker -x -d 'The broker: mqtt://[USER@]HOST[:PORT] or mqtts://...'
complete -c darv-tool -n '__darv_tool_is mqtt' -l prefix -x -d 'The topics\' first levels (default darv)'
complete -c darv-tool -n '__darv_tool_is mqtt' -l client-id -x -d 'The client id the broker sees'
complete -c darv-tool -n '__darv_tool_is mqtt' -l ha-discovery -d 'Announce the state to Home Assistant (default homeassistant)'
complete -c darv-tool -n '__darv_tool_is mqtt' -l allow-commands -d 'Run the read and setting requests sent over MQTT'
complete -c darv-tool -n '__darv_tool_is mqtt' -l allow-transmit -d 'Run the requests that transmit too'
complete -c darv-tool -n '__darv_tool_is mqtt' -l broker-cacert -r -F -d 'Trust the certificates in FILE'
complete -c darv-tool -n '__darv_tool_is mqtt' -l broker-insecure -d 'Do not check the broker\'s certificate'
complete -c darv-tool -n '__darv_tool_is mqtt' -l broker-password-file -r -F -d 'The broker password: the first line of FILE'
complete -c darv-tool -n '__darv_tool_is mqtt' -l wait -x -d 'End after SECONDS'
complete -c darv-tool -n '__darv_tool_is mqtt' -l idle-timeout -x -d 'Seconds without data before the link counts as dead'
# check
complete -c darv-tool -n '__darv_tool_is check' -l max-silence -x -d 'No decoded message for longer than [WARN,]DURATION: CRITICAL'
complete -c darv-tool -n '__darv_tool_is check' -l max-queue -x -d 'More than [WARN,]N frames in the TX queue: CRITICAL'
complete -c darv-tool -n '__darv_tool_is check' -l require-radio -d 'The rig not connected: CRITICAL'
complete -c darv-tool -n '__darv_tool_is check' -l require-audio -d 'The audio stopped: CRITICAL'
complete -c darv-tool -n '__darv_tool_is check' -l ptt-off -d 'The transmitter keyed with nothing queued: CRITICAL'
complete -c darv-tool -n '__darv_tool_is check' -l timeout -x -d 'Answer within SECONDS (default: 10)'

# record
complete -c darv-tool -n '__darv_tool_is record' -l station -x -a '(command darv-tool stations 2>/dev/null | string split -f1 " ")' -d 'Record the station profile NAME too'
complete -c darv-tool -n '__darv_tool_is record' -l db -r -F -d 'The history: a file, or postgresql://[USER@]HOST[:PORT]/DBNAME'
complete -c darv-tool -n '__darv_tool_is record' -l json -d 'Print each row stored as one JSON line'
complete -c darv-tool -n '__darv_tool_is record' -l mqtt -x -d 'Read spots from an MQTT broker (URL#TOPIC)'
complete -c darv-tool -n '__darv_tool_is record' -l broker-cacert -r -F -d 'Trust the certificates in FILE'
complete -c darv-tool -n '__darv_tool_is record' -l broker-insecure -d 'Do not check the brokers\' certificates'
complete -c darv-tool -n '__darv_tool_is record' -l broker-password-file -r -F -d 'The brokers\' password: the first line of FILE'
complete -c darv-tool -n '__darv_tool_is record' -l wait -x -d 'End after SECONDS'
complete -c darv-tool -n '__darv_tool_is record' -l idle-timeout -x -d 'Seconds without data before the link counts as dead'
