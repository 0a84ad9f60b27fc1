// The one table of command words: each row is a command's family (its
// grammar and its run) and its help, which the usage text, `darv-tool help
// WORD` and the shell completions are made from. A new command is one row.

#include "commands/families.h"

namespace {

// Ends with nullptr because a HelpOption receives just the pointer, without a length, so the
// terminator has to stay last when a name is added. The list serves the --submode row of send and
// does not limit what is accepted: parseSend stores whatever word follows --submode, and buildSend
// passes it on to the station. The same five names are also written out in the help text of send,
// which has to be changed along with this list.
const char *const kSubmodes[] = {"normal", "fast", "turbo", "slow", "ultra", nullptr};
// The values offered for radio connect --ptt. They are strings like those of the other lists,
// although they are digits. What each digit means is spelled out only in the help texts, 0=VOX
// 1=CAT 2=DTR 3=RTS, once in the connect form and once in the option's row, so a new method
// touches three places.
const char *const kPttTypes[] = {"0", "1", "2", "3", nullptr};
// The orders offered for history --sort, in the sequence in which the option's help explains them:
// latest, most often, best SNR, farthest. The words appear again as last|count|best|far in the
// form of history heard and as the value name in the option's row; neither is built from this
// array, so all three must be kept in step.
const char *const kHistorySorts[] = {"last", "count", "best", "far", nullptr};
// The bands offered for history --band, from the longest wave to the shortest. The option's help
// names only the two ends, "160m ... 70cm", so a band added in between needs no new text, while
// one added before the first or after the last does. The unit is part of each word, which is why
// 70cm can follow 1.25m without confusion.
const char *const kHistoryBands[] = {"160m", "80m", "60m", "40m", "30m", "20m",   "17m",  "15m",
                                     "12m",  "10m", "6m",  "4m",  "2m",  "1.25m", "70cm", nullptr};

// The options that several commands share.
constexpr HelpOption kOffset{"--offset", "N", "Start this many entries in (default: 0)"};
// Shared by messages and qso, both of which also list kOffset: together, --offset 50 --limit 50
// asks for the second fifty entries. The 50 here is only text and sets nothing, and the messages
// form states it once more. The history command has its own --limit row, because with history call
// the limit means the latest N.
constexpr HelpOption kLimit{"--limit", "N", "Show at most N entries (default: 50)"};
// The nullptr in second place marks an option that takes no value; a value name there would make
// the help show one. Of the live commands only stream uses this row. The others word their own,
// since what they print differs: monitor leaves out its banner, heard prints a row when it
// changes, and watch prints the data of a match.
constexpr HelpOption kLiveJson{"--json", nullptr, "Print each one as a compact JSON line"};
// Shared by monitor and stream, where the thing counted is a printed event. The heard and watch
// commands have their own --count rows because they count something else: changed rows in the one,
// printed lines or started hooks in the other.
constexpr HelpOption kCount{"--count", "N", "End with status 0 once N events have been printed"};
// The text refers to --count, so it fits only commands that list that option as well: monitor,
// stream, heard and watch. With --count 5 --wait 60 it promises status 0 at the fifth event and
// status 1 if 60 seconds pass first. The record and mqtt commands have no --count and carry a
// shorter --wait row of their own.
constexpr HelpOption kWait{"--wait", "SECONDS",
                           "End after SECONDS (status 1 when --count was not reached)"};
// For monitor, stream and watch, which print a line for each arrival. The heard command prints a
// table instead, so its --date row describes a first column and cannot share this text.
constexpr HelpOption kDate{"--date", nullptr,
                           "Bracket the date and time of arrival (UTC), not the time"};
// For monitor, stream and watch. The text promises appending, so a second run with the same FILE
// adds to the lines of the first.
constexpr HelpOption kOutput{"--output", "FILE",
                             "Append the lines to FILE instead of standard output"};
// Listed by the live commands that stop at a lost link unless told otherwise: monitor, stream,
// waterfall, heard and watch. The forms of record and mqtt say that they reconnect by themselves,
// so they do not list it, and batch has its own row because it also has to say which line it goes
// on with.
constexpr HelpOption kReconnect{"--reconnect", nullptr,
                                "Connect again, with growing delays, when the link is lost"};
// The most widely shared row: the five commands that list kReconnect use it, and so do record and
// mqtt. Like the other shared rows it is copied into a constexpr table, so it must remain a
// constant expression; text put together at run time would not compile here.
constexpr HelpOption kIdleTimeout{"--idle-timeout", "SECONDS",
                                  "Count the link as dead after SECONDS without data"};

// In the order of the usage text; the words are matched exactly.
constexpr std::initializer_list<Command> kCommands = {
    {"status", &kStatus, {{{"status", "Show current status"}}, {}, "status"}},
    {"config",
     &kConfig,
     {{{"config get", "Print full configuration"},
       {"config set key=val [key=val ...]", "Set configuration fields"},
       {"config set --text key=val [key=val ...]", "Set fields, every value after --text as text"}},
      {{"--text", nullptr, "Send the values of the pairs after it as strings, 73 and true too",
        "set"}},
      "config set --text station_info=73"}},
    {"audio",
     &kAudio,
     {{{"audio devices", "List audio devices"}, {"audio restart", "Restart audio I/O"}},
      {},
      "audio devices"}},
    {"radio",
     &kRadio,
     {{{"radio get", "Show radio status"},
       {"radio connect [--model N] [--port PATH] [--baud N] [--ptt N]",
        "Connect to rig (PTT: 0=VOX 1=CAT 2=DTR 3=RTS)"},
       {"radio disconnect", "Disconnect from rig"},
       {"radio freq KHZ", "Set VFO frequency (kHz)"},
       {"radio ptt on|off", "Set PTT"},
       {"radio ptt on --for SECONDS", "Key PTT, unkey after SECONDS (at most 600) or on Ctrl-C"},
       {"radio tune", "Trigger ATU tune"},
       {"radio power", "Get TX power level (0-100 %)"},
       {"radio power PCT", "Set TX power level (0-100 %)"},
       {"radio volume", "Get AF (speaker) volume (0-100)"},
       {"radio volume N", "Set AF volume (0-100)"},
       {"radio mute", "Mute the radio audio"},
       {"radio unmute", "Unmute the radio audio"}},
      {{"--model", "N", "Rig model number", "connect"},
       {"--port", "PATH", "Serial port of the rig, such as /dev/ttyUSB0", "connect"},
       {"--baud", "N", "Baud rate of the serial port", "connect"},
       {"--ptt", "N", "PTT method: 0=VOX 1=CAT 2=DTR 3=RTS", "connect", kPttTypes},
       {"--for", "SECONDS", "Hold the connection, unkey after SECONDS or at once on a signal",
        "ptt on"}},
      "radio connect --model 3073 --port /dev/ttyUSB0 --baud 9600 --ptt 1"}},
    {"messages",
     &kMessages,
     {{{"messages [--offset N] [--limit N]", "View decoded messages (default limit: 50)"},
       {"messages clear", "Clear message log"}},
      {kOffset, kLimit},
      "messages --limit 20"}},
    {"spectrum", &kSpectrum, {{{"spectrum", "Show spectrum snapshot"}}, {}, "spectrum"}},
    {"send",
     &kSend,
     {{{"send \"text\" [--submode NAME]",
        "Transmit a message\nSubmodes: normal fast turbo slow ultra"},
       {"send \"text\" --wait-sent [--submode NAME]", "Transmit, exit once it is on the air"}},
      {{"--submode", "NAME", "Transmit in this submode (else the station chooses)", "TEXT",
        kSubmodes},
       {"--wait-sent", nullptr, "Exit once the message's frames are on the air", "TEXT"}},
      "send \"W4ABC HELLO\" --submode fast"}},
    {"tx",
     &kTx,
     {{{"tx hb", "Send heartbeat (@HB)"},
       {"tx snr CALLSIGN", "Send @SNR? query"},
       {"tx info CALLSIGN", "Send @INFO? query"},
       {"tx grid CALLSIGN", "Send @GRID? query"},
       {"tx status CALLSIGN", "Send @STATUS? query"},
       {"tx hearing CALLSIGN", "Send @HEARING? query"},
       {"tx enable", "Enable transmission"},
       {"tx disable", "Disable transmission (master TX off)"},
       {"tx queue", "Show TX queue"},
       {"tx clear", "Clear TX queue"}},
      {},
      "tx snr W4ABC"}},
    {"bands",
     &kBands,
     {{{"bands", "List band entries"},
       // One column to the left of the others, as it always was.
       {"bands set NAME FREQ_KHZ [TX_HZ]", "Add or update a band entry", 37},
       {"bands reset", "Reset to factory defaults"},
       {"bands use NAME", "Tune the rig to entry NAME, set its TX offset"}},
      {},
      "bands use 20m"}},
    {"solar", &kSolar, {{{"solar", "Show current solar data"}}, {}, "solar"}},
    {"version", &kVersion, {{{"version", "Show Vorlen version info"}}, {}, "version"}},
    {"qso",
     &kQso,
     {{{"qso [--offset N] [--limit N]", "Show QSO log"},
       {"qso adif", "Export QSO log as ADIF to stdout"}},
      {kOffset, kLimit},
      "qso adif > qsos.adi"}},
    {"inbox",
     &kInbox,
     {{{"inbox", "List inbox messages"},
       {"inbox send TO BODY", "Send a message to TO immediately"},
       {"inbox store TO BODY", "Store a message for TO to retrieve later"},
       {"inbox delete ID", "Delete an inbox message"},
       {"inbox markread ID", "Mark an inbox message as read"}},
      {},
      "inbox store W4ABC \"SEE YOU ON 40M\""}},
    {"monitor",
     &kMonitor,
     {{{"monitor [--filter EVENT]\n"
        "[--json] [--date] [--count N] [--wait SECONDS]\n"
        "[--reconnect] [--idle-timeout SECONDS]\n"
        "[--output FILE]",
        "Stream all live events (Ctrl-C to stop)"}},
      {{"--filter", "EVENT", "Show only events whose name contains EVENT (any case; repeatable)",
        "", kMonitorEvents},
       {"--json", nullptr, "Print each event as a compact JSON line, with no banner"},
       kDate,
       kCount,
       kWait,
       kReconnect,
       kIdleTimeout,
       kOutput},
      "monitor --filter message.decoded"}},
    {"stream",
     &kStream,
     {{{"stream [--frames] [--json]\n"
        "[--output FILE]\n"
        "[--date] [--count N] [--wait SECONDS]\n"
        "[--reconnect] [--idle-timeout SECONDS]",
        "Stream decoded messages (Ctrl-C to stop)"}},
      {{"--frames", nullptr, "Also print single received frames"},
       kLiveJson,
       kOutput,
       kDate,
       kCount,
       kWait,
       kReconnect,
       kIdleTimeout},
      "stream --output /tmp/rx.log"}},
    {"waterfall",
     &kWaterfall,
     {{{"waterfall [--min DB] [--max DB]\n"
        "[--span LO-HI]\n"
        "[--reconnect] [--idle-timeout SECONDS]",
        "Show the band as a waterfall (q to stop)"}},
      {{"--min", "DB", "Level drawn darkest (else it follows the data)"},
       {"--max", "DB", "Level drawn brightest (else it follows the data)"},
       {"--span", "LO-HI", "Show only LO to HI Hz"},
       kReconnect,
       kIdleTimeout},
      "waterfall --span 500-2500 --min -110"}},
    {"heard",
     &kHeard,
     {{{"heard [--grid LOC] [--json]\n"
        "[--count N] [--wait SECONDS]\n"
        "[--reconnect] [--idle-timeout SECONDS]\n"
        "[--date]",
        "Who is on the air, with distances (q to stop)"}},
      {{"--grid", "LOC", "Measure from locator LOC, not from the station's own"},
       {"--json", nullptr, "Print each row as a compact JSON line whenever it changes"},
       {"--count", "N", "End with status 0 once N rows have changed"},
       kWait,
       kReconnect,
       kIdleTimeout,
       {"--date", nullptr, "In a pipe or file: a first column with when the table was written"}},
      "heard --grid FN42"}},
    {"watch",
     &kWatch,
     {{{"watch [--call PATTERN] [--grid PREFIX] [--within KM]\n"
        "[--snr-above DB] [--to-me] [--text WORDS]\n"
        "[--exec COMMAND [ARG...] [;]]\n"
        "[--once-per SECONDS] [--hook-timeout SECONDS]\n"
        "[--my-grid LOC] [--json] [--count N] [--wait SECONDS]\n"
        "[--reconnect] [--idle-timeout SECONDS]\n"
        "[--date] [--output FILE]",
        "Print the decoded messages that meet every rule\n"
        "given (at least one), or run COMMAND for each\n"
        "(Ctrl-C to stop)"}},
      {{"--call", "PATTERN", "The sender matches PATTERN (* and ?, any case); any of several"},
       {"--grid", "PREFIX", "The sender's locator begins with PREFIX"},
       {"--within", "KM", "The sender at most KM km from the station's locator"},
       {"--snr-above", "DB", "Heard above DB dB"},
       {"--to-me", nullptr, "Directed to the station's callsign"},
       {"--text", "WORDS", "The message text holds WORDS (any case)"},
       {"--exec", "COMMAND", "Run COMMAND [ARG...] for each match, never through a shell"},
       {"--once-per", "SECONDS", "A station fires at most once in SECONDS (600 with --exec)"},
       {"--hook-timeout", "SECONDS", "Kill a hook after SECONDS (default 30)"},
       {"--my-grid", "LOC", "The station's own locator, instead of its status'"},
       {"--json", nullptr, "Print each match's data as a compact JSON line"},
       {"--count", "N", "End once N lines were printed or N hooks started"},
       kWait,
       kReconnect,
       kIdleTimeout,
       kDate,
       kOutput},
      "watch --to-me --exec sh -c 'notify-send \"Vorlen: $DARV_FROM\" \"$DARV_TEXT\"'"}},
    {"record",
     &kRecord,
     {{{"record [--station NAME]... [--db DB] [--json]\n"
        "[--wait SECONDS] [--idle-timeout SECONDS]",
        "Write every decoded message into the history\n"
        "(Ctrl-C to stop; it reconnects by itself)"},
       {"record --mqtt URL[#TOPIC]... [--station NAME]...\n"
        "[--db DB] [--json] [--broker-cacert FILE]\n"
        "[--broker-insecure]\n"
        "[--broker-password-file FILE] [--wait SECONDS]",
        "Write the spots that MQTT bridges publish into\n"
        "the history (Ctrl-C to stop)"}},
      {{"--station", "NAME", "Record the station profile NAME too (repeatable)"},
       {"--db", "DB", "The history: a file, or postgresql://[USER@]HOST[:PORT]/DBNAME"},
       {"--json", nullptr, "Print each row stored as a compact JSON line"},
       {"--mqtt", "URL[#TOPIC]", "Read spots from a broker (TOPIC: darv/spots/#); repeatable"},
       {"--broker-cacert", "FILE", "mqtts://: trust the certificates in FILE, not the system's"},
       {"--broker-insecure", nullptr, "mqtts://: do not check the brokers' certificates"},
       {"--broker-password-file", "FILE", "The brokers' password: the first line of FILE (0600)"},
       {"--wait", "SECONDS", "End after SECONDS"},
       kIdleTimeout},
      "record --station home --station shack --db postgresql://club.example.org/club"}},
    {"check",
     &kCheck,
     {{{"check [--max-silence [WARN,]DURATION]\n"
        "[--max-queue [WARN,]N] [--require-radio]\n"
        "[--require-audio] [--ptt-off] [--timeout SECONDS]",
        "Watchdog: one line, status 0 OK, 1 WARNING,\n"
        "2 CRITICAL (unreachable too), 3 UNKNOWN"}},
      {{"--max-silence", "[WARN,]DURATION",
        "No decoded message for longer than DURATION (90m, 1h): CRITICAL"},
       {"--max-queue", "[WARN,]N", "More than N frames in the TX queue: CRITICAL"},
       {"--require-radio", nullptr, "The rig not connected: CRITICAL"},
       {"--require-audio", nullptr, "The audio stopped: CRITICAL"},
       {"--ptt-off", nullptr, "The transmitter keyed with nothing queued: CRITICAL"},
       {"--timeout", "SECONDS", "Answer within SECONDS, whatever the station does (default: 10)"}},
      "check --max-silence 30m,1h --max-queue 5,10 --require-radio --require-audio --ptt-off"}},
    {"batch",
     &kBatch,
     {{{"batch [--reconnect] [FILE|-]", "Run many commands over one connection"}},
      {{"--reconnect", nullptr, "After a lost connection, reconnect and go on with the next line"}},
      "batch commands.txt"}},
    {"shell",
     &kShell,
     {{{"shell", "Type commands with history and Tab (Ctrl-D to end)"}}, {}, "shell"}},
    {"console",
     &kConsole,
     {{{"console", "The shell with the band live above the prompt"}}, {}, "console"}},
    {"stations", &kStations, {{{"stations", "List the station profiles"}}, {}, "stations"}},
    {"history",
     &kHistory,
     {{{"history heard [--since DURATION | --from TIME] [--to TIME]\n"
        "[--band B] [--call PATTERN] [--grid PREFIX]\n"
        "[--receiver R] [--sort last|count|best|far]\n"
        "[--limit N] [--db DB] [--json]",
        "Who was heard, from the station history"},
       {"history call CALL [--limit N]", "Every reception of CALL"},
       {"history call CALL --plot [--limit N]", "... and their SNR over time, as a chart"},
       {"history hours [--band B] [--since DURATION]", "Stations heard per UTC hour and band"},
       {"history export --adif|--csv|--json [--best]", "Export the receptions"},
       {"history import [--receiver R] [--grid LOC]\n"
        "[--dial KHZ] FILE...",
        "Add stream --json or monitor --json files"},
       {"history stats", "Rows, calls and time span per receiver"},
       {"history map [--band B] [--since DURATION]\n"
        "[--square FIELD] [--locator LOC]",
        "Stations heard per Maidenhead field, as a map"},
       {"history report --html FILE [--svg DIR]\n"
        "[--since DURATION] [--band B] [--locator LOC]",
        "One page of the heard table and pictures"}},
      {{"--db", "DB", "The history: a file, or postgresql://[USER@]HOST[:PORT]/DBNAME"},
       {"--json", nullptr, "Print one compact JSON object a line"},
       {"--since", "DURATION", "Heard in the last DURATION (90m, 24h, 7d)"},
       {"--from", "TIME", "Heard at or after TIME (ISO 8601, UTC unless it says)"},
       {"--to", "TIME", "Heard before TIME (ISO 8601)"},
       {"--band", "B", "On band B (160m ... 70cm)", "", kHistoryBands},
       {"--call", "PATTERN", "The sender matches PATTERN (* and ?, any case)"},
       {"--grid", "PREFIX",
        "The sender's locator begins with PREFIX (import: LOC, the receiver's)"},
       {"--receiver", "R", "Heard by receiver R (import: the name stored)"},
       {"--sort", "last|count|best|far", "heard: latest, most often, best SNR or farthest first",
        "", kHistorySorts},
       {"--limit", "N", "Show at most N rows (call: the latest N)"},
       {"--adif", nullptr, "export: as ADIF, one record a reception"},
       {"--csv", nullptr, "export: as CSV, with a header line"},
       {"--best", nullptr, "export: one reception per call and band, the best SNR"},
       {"--dial", "KHZ", "import: the dial frequency the files were heard on"},
       {"--plot", nullptr, "call: SNR over time as a chart under the table"},
       {"--square", "FIELD", "map: the 10 x 10 squares of FIELD (two letters, as JO)"},
       {"--locator", "LOC", "map, report: the station's own locator, not the one recorded"},
       {"--html", "FILE", "report: write the page to FILE (- for standard output)"},
       {"--svg", "DIR", "report: write each picture to DIR as an SVG file too"}},
      "history heard --since 24h --band 20m"}},
    {"mqtt",
     &kMqtt,
     {{{"mqtt --broker URL [--prefix PREFIX] [--client-id ID]\n"
        "[--ha-discovery [PREFIX]] [--allow-commands]\n"
        "[--allow-transmit] [--broker-cacert FILE]\n"
        "[--broker-insecure] [--broker-password-file FILE]\n"
        "[--wait SECONDS] [--idle-timeout SECONDS]",
        "Bridge the station to an MQTT broker: its state,\n"
        "events and spots (Ctrl-C to stop; it reconnects\n"
        "to both by itself)"}},
      {{"--broker", "URL", "The broker: mqtt://[USER@]HOST[:PORT] or mqtts://..."},
       {"--prefix", "PREFIX", "The topics' first levels (default darv)"},
       {"--client-id", "ID", "The client id the broker sees (default: one of the library's)"},
       {"--ha-discovery", "[PREFIX]",
        "Announce the state to Home Assistant (default homeassistant)"},
       {"--allow-commands", nullptr,
        "Run the read and setting requests sent to PREFIX/ST/cmd/METHOD"},
       {"--allow-transmit", nullptr,
        "Run the requests that transmit too (send, tx, PTT, TX enable)"},
       {"--broker-cacert", "FILE", "mqtts://: trust the certificates in FILE, not the system's"},
       {"--broker-insecure", nullptr, "mqtts://: do not check the broker's certificate"},
       {"--broker-password-file", "FILE", "The broker password: the first line of FILE (0600)"},
       {"--wait", "SECONDS", "End after SECONDS"},
       kIdleTimeout},
      "mqtt --broker mqtt://127.0.0.1 --ha-discovery"}},
    {"help",
     nullptr,
     {{{"help [COMMAND]", "Show the forms and options of a command"}}, {}, "help monitor"}},
};

}   // namespace

// Returns a reference to the table itself, which lives as long as the program, so callers may keep
// the reference or pointers to its rows and must not free them. The rows come in usage text order,
// from status to help. Each row holds only the address of its Family. That address is a constant,
// so the table is complete before the Family objects in the other files need to be initialised;
// reading through the pointer is right only once they are.
const std::initializer_list<Command> &commandTable()
{
    return kCommands;
}

// Returns the row whose word equals the given one, or null when there is none. Upper and lower
// case differ and a beginning is not enough: "audio" finds its row, while "Audio" and "aud" give
// null, as does an empty string, since no row has an empty word. The pointer leads into the static
// table, so it stays valid and belongs to no caller. The "help" row is found like the others,
// though it has no family.
const Command *findCommand(const QString &word)
{
    // The loop variable has to be a reference, because its address is returned: with a copy, the
    // caller would get a pointer to a local that is gone. The first match wins, so a second row
    // with the same word could never be reached.
    for (const Command &c : kCommands) {
        // QLatin1String wraps the row's char pointer without copying and takes each byte as one
        // Latin-1 character. A command word with characters outside ASCII, saved as UTF-8, would
        // therefore not match what the user typed.
        if (word == QLatin1String(c.word))
            return &c;
    }
    // An unknown word is an ordinary result here, with no message; reporting it is left to the
    // caller.
    return nullptr;
}

// A shortcut for callers that need only the grammar and the run of a command, not its help.
// "audio" gives the address of kAudio. Null has two meanings, an unknown word or the help command,
// and the result does not tell them apart; a caller that must know which it was has to ask
// findCommand, which returns a row for help and null for an unknown word.
const Family *findFamily(const QString &word)
{
    // May be null for an unknown word, so it has to be tested before the family is read from it.
    const Command *c = findCommand(word);
    return c ? c->family : nullptr;   // null for help too: the command line answers it
}
