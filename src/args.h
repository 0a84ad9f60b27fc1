// The parsed command line, shared by every stage of a run.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The station a run talks to besides ws://host:port, filled in by main
// from the command line and the station profiles (cli/stations.h).
struct Endpoint {
    QUrl url;   // --url or a profile's url; empty: ws://host:port
    bool tls() const { return url.scheme() == QLatin1String("wss"); }
    QString caCertFile;   // wss://: the certificates trusted instead of the system's
    QList<QSslCertificate> caCertificates;   // read from caCertFile (link/tls.h)
    bool insecure = false;                   // wss://: no certificate check
    QByteArray authorization;                // the Authorization header for a proxy, or empty
    QString profile;                         // the station profile's name; empty: none
    // The profile's broker_password (or broker_password_file's line), for
    // the MQTT bridge's broker; empty: none.
    QByteArray brokerPassword;
    bool hasBrokerPassword = false;
};

// mqtt: the broker, the topics and what the bridge allows.
struct MqttArgs {
    QString broker;                            // --broker mqtt[s]://[USER@]HOST[:PORT]
    QString prefix = QStringLiteral("darv");   // --prefix
    QString clientId;                          // --client-id; empty: the library makes one
    bool haDiscovery = false;                  // --ha-discovery [PREFIX]
    QString haPrefix = QStringLiteral("homeassistant");
    bool allowCommands = false;   // --allow-commands
    bool allowTransmit = false;   // --allow-transmit
    QString caCert;               // --broker-cacert FILE
    bool insecure = false;        // --broker-insecure
    QString passwordFile;         // --broker-password-file FILE
};

// watch: the rules a decoded message must all meet, and what a match does.
struct WatchArgs {
    QStringList calls;                  // --call PATTERN...: the sender is any of them
    QString gridPrefix;                 // --grid PREFIX: the sender's locator begins with it
    double withinKm = -1;               // --within KM; below 0: not given
    std::optional<double> snrAboveDb;   // --snr-above DB
    bool toMe = false;                  // --to-me
    QString text;                       // --text WORDS
    QString ownGrid;                    // --my-grid LOC: the station's own locator, not its status'
    QStringList exec;                   // --exec COMMAND [ARG...]; empty: matches are printed
    // --once-per: a station fires at most once in this time (0: every
    // time). Not given: 600 s for hooks, every time for printed lines.
    std::optional<double> oncePerSeconds;
    double hookTimeoutSeconds = 30;   // --hook-timeout: a hook is killed after this long

    bool anyRule() const
    {
        return !calls.isEmpty() || !gridPrefix.isEmpty() || withinKm >= 0 || snrAboveDb || toMe
            || !text.isEmpty();
    }
};

// history: the database, the filters (all must hold) and each
// subcommand's own words.
struct HistoryArgs {
    std::optional<qint64> fromMs;            // --since (now less it) or --from, UTC ms
    std::optional<qint64> toMs;              // --to
    QString band;                            // --band, as the band plan names it
    QString callPattern;                     // --call PATTERN
    QString gridPrefix;                      // --grid PREFIX
    QString receiver;                        // --receiver R
    QString sort = QStringLiteral("last");   // heard --sort
    int limit = -1;                          // --limit N; -1: all
    QString call;                            // history call CALL
    QString format;                          // export: adif, csv or json
    bool best = false;                       // export --best
    QStringList files;                       // import FILE...
    QString importReceiver;                  // import --receiver
    QString importGrid;                      // import --grid LOC: the receiver's locator
    std::optional<double> dialKhz;           // import --dial KHZ
    bool plot = false;                       // call --plot: SNR over time under the table
    QString square;                          // map --square FIELD: its 10 x 10 squares
    QString locator;                         // map, report --locator LOC: the station's own
    QString html;                            // report --html FILE ("-": standard output)
    QString svgDir;                          // report --svg DIR
};

// check: the conditions the watchdog looks at. A level not given is not
// looked at; each has a critical level and may have a warning one below it.
struct CheckArgs {
    std::optional<double> silenceWarn;   // --max-silence [WARN,]CRIT: seconds since the last decode
    std::optional<double> silenceCrit;
    std::optional<int> queueWarn;   // --max-queue [WARN,]CRIT: frames in the TX queue
    std::optional<int> queueCrit;
    bool requireRadio = false;   // --require-radio: the rig connected
    bool requireAudio = false;   // --require-audio: the audio running
    bool pttOff = false;         // --ptt-off: no transmitter keyed with nothing queued
};

struct Args {
    QString host = QStringLiteral("localhost");
    int port = 2102;
    bool hostGiven = false;   // --host on the command line
    bool portGiven = false;   // --port on the command line
    QString station;          // --station NAME; empty: not given
    QString url;              // --url URL, as typed; empty: not given
    QString caCert;           // --cacert FILE
    bool insecure = false;    // --insecure
    Endpoint endpoint;
    QString subcommand;
    QStringList configPairs;
    int rigModel = -1;   // -1: not given
    QString rigPort;
    int baud = -1;                // -1: not given
    int pttType = -1;             // -1: not given
    double freqKhz = 0;           // radio freq KHZ, bands set NAME FREQ_KHZ
    std::optional<double> txHz;   // bands set's TX_HZ; none: not given (or empty)
    QString pttState;
    double pttForSeconds = 0;   // radio ptt on --for SECONDS: the guard's time; 0: no guard
    int powerPct = -1;          // -1: not given (a power query)
    int volume = -1;            // -1: not given (a volume query)
    int offset = 0;
    int limit = 50;
    QString text;
    QString submode;
    bool waitSent = false;   // send --wait-sent: the run ends once the message is on the air
    QString callsign;
    QString argText1;
    QString argText2;
    QString argText3;
    QStringList filters;   // monitor --filter, each one given
    bool frames = false;
    bool json = false;   // --json (global), or a live mode's --json
    bool date =
        false;   // monitor/stream --date: the bracketed time is the date and time of arrival
    QString outputFile;
    double timeoutSeconds = 10;   // --timeout: the greeting's and the reply's time limit
    bool timeoutGiven = false;    // --timeout on the command line (it also bounds send --wait-sent)
    int retry = 0;                // --retry: attempts after the first connection failed; 0: none
    int count = 0;                // --count: a live run ends after this many events; 0: no end
    double waitSeconds = 0;       // --wait: a live run ends after this long; 0: no end
    bool reconnect = false;       // a live mode's or batch's --reconnect (and the shell's)
    double idleTimeout = 0;       // a live mode's --idle-timeout SECONDS; 0: not given
    QByteArray batchFile;         // batch: the input file ("" or "-": standard input)
    bool shell = false;           // batch's input is the shell's: standard input, with its prompt
    bool console = false;         // the shell with the band live above its prompt (console)
    std::optional<double> levelMin;   // waterfall --min (dB); none: follows the data
    std::optional<double> levelMax;   // waterfall --max (dB)
    double spanLo = 0;                // waterfall --span (Hz); spanHi 0: the whole spectrum
    double spanHi = 0;
    WatchArgs watch;
    QString ownGrid;   // heard --grid LOC: the station's own locator
    QString db;        // record's and history's --db (history/dbspec.h); empty: the default file
    bool dbGiven = false;         // --db on the command line
    QStringList recordStations;   // record --station NAME...: the profiles recorded
    MqttArgs mqtt;
    QStringList recordMqtt;   // record --mqtt URL[#TOPIC]...: brokers' spots recorded
    HistoryArgs history;
    CheckArgs check;
};
