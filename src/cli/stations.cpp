/*
 * Reads station profiles from the configuration file and settles, from them, the command line and
 * the environment, which station a run talks to, how it logs in and which history database it
 * uses. loadStationConfig reads the file, and Reader checks it line by line and section by section
 * into a StationConfig. The resolveStation and resolveDb overloads that take no configuration load
 * it themselves, call the overload that decides, and then wipe the profiles' station passwords.
 * stationUrl and hostPortUrl check addresses, whether they come from the file or from options. A
 * failure is a false or an empty QUrl, with the reason in the caller's buffer.
 */
#include "cli/stations.h"

#include "commands/families.h"
#include "secret.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Group and others together (octal 077), and every right rather than reading alone: modes 0640 and
// 0611 are refused, 0600 and 0700 pass.
constexpr uint kOthersBits = S_IRWXG | S_IRWXO;

// Far above any list of stations; a larger file is no configuration.
constexpr qint64 kMaxConfigBytes = qint64(1) << 20;

QString homeDir()
{
    return QDir::homePath();
}

QByteArray shownPathOf(const QString &path)
{
    // With the home directory /home/op, "/home/op/x" is shown as "~/x". The slash in the
    // comparison keeps "/home/opera" from becoming "~era".
    const QString home = homeDir();
    if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + u'/'))
        return "~" + path.mid(home.size()).toUtf8();
    return path.toUtf8();
}

// Text from the file or the environment in an error line: its controls
// are shown, not obeyed.
QByteArray echo(const QString &text)
{
    return terminalSafe(text);
}

QByteArray modeText(uint mode)
{
    // The mask drops the file type bits that stat() puts above the permissions, so 0100644 is
    // shown as "0644".
    return QByteArray::number(mode & 07777, 8).rightJustified(4, '0');
}

// The ranges are spelled out because QChar's own letter test would let other alphabets in. A name
// that passes holds no space and no control character, so later messages print it without echo().
bool isStationName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
              || u == '_' || u == '.'))
            return false;
    }
    return true;
}

// A path in the file: absolute, or "~/..." under the home directory.
// A history database on a server, not a file.
bool isPostgresUrl(const QString &value)
{
    return value.startsWith(QLatin1String("postgresql://"))
        || value.startsWith(QLatin1String("postgres://"));
}

bool takePath(const QString &value, QString *out)
{
    // Dropping just the "~" keeps the slash: "~/ca.pem" becomes the home directory followed by
    // "/ca.pem". A bare "~" or "~name/x" does not match and is then refused as a relative path.
    if (value.startsWith(QLatin1String("~/"))) {
        *out = homeDir() + value.mid(1);
        return true;
    }
    if (!QDir::isAbsolutePath(value))
        return false;
    *out = value;
    return true;
}

// A whole decimal port number, 1-65535, nothing around it.
bool takePort(const QString &value, int *out)
{
    // Five digits at most keep n at 99999 or below, so the sum cannot overflow before the range
    // check. Leading zeros pass within that length: "02102" is 2102.
    if (value.isEmpty() || value.size() > 5)
        return false;
    int n = 0;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return false;
        n = n * 10 + (c.unicode() - '0');
    }
    if (n < 1 || n > 65535)
        return false;
    *out = n;
    return true;
}

// One pass over one text, stopping at the first error. Without a current station a line goes to
// topKey, with one to stationKey. Rules for a single key are checked as its line is read; rules
// between keys wait for endSection, since the keys of a section may come in any order.
class Reader {
public:
    Reader(StationConfig *cfg, QByteArray *err) : cfg(cfg), err(err) {}

    // Returns false so that a caller can write "return fail(...)". The message begins with
    // cfg->shownPath, which has to be set before reading starts.
    bool fail(int line, const QByteArray &why)
    {
        *err += "darv-tool: " + cfg->shownPath + ':' + QByteArray::number(line) + ": " + why + '\n';
        return false;
    }

    bool read(const QByteArray &text)
    {
        // A byte order mark, as some editors write, is no part of line 1.
        // Line by line in place: a line that holds a password is in no
        // copy but its decoded text, which is overwritten.
        qsizetype at = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
        for (int n = 1;; ++n) {
            // When no line break is left, next is set one past the size, and that ends the loop
            // after this line. For "a\nb" (size 3) the first pass has end 1 and next 2, the second
            // end 3 and next 4. A text that ends in a line break gives one more, empty line, which
            // readTrimmed skips.
            qsizetype end = text.indexOf('\n', at);
            const qsizetype next = end < 0 ? text.size() + 1 : end + 1;
            if (end < 0)
                end = text.size();
            if (end > at && text[end - 1] == '\r')
                --end;
            if (!readLine(n, QByteArray::fromRawData(text.constData() + at, end - at)))
                return false;
            if (next > text.size())
                break;
            at = next;
        }
        // No header follows the last section to close it, so it is closed here. The default is
        // checked last because it may name a station defined further down the file.
        return endSection() && checkDefault();
    }

private:
    // Every line's text is overwritten once read: it may hold a password.
    bool readLine(int n, const QByteArray &raw)
    {
        // A decoder for each line, so that an error is reported on the line that has it. The text
        // is converted before hasError() is asked, since the decoder finds errors while
        // converting.
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString decoded = utf8(raw);
        QString line = decoded.trimmed();
        const bool ok = utf8.hasError() || raw.contains('\0') ? fail(n, "not UTF-8 text")
                                                              : readTrimmed(n, line);
        wipe(line);
        wipe(decoded);
        return ok;
    }

    bool readTrimmed(int n, const QString &line)
    {
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            return true;
        if (line.startsWith(u'['))
            return section(n, line);
        // Split at the first '=', so a value may hold more of them: "password = a=b" gives "a=b".
        // Comments were recognised by the first character of the line alone, so a '#' inside a
        // value belongs to the value. Spaces around the value are trimmed, in a password too.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            return fail(n, "expected KEY = VALUE, [station NAME] or a comment");
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        if (key.isEmpty())
            return fail(n, "expected KEY = VALUE, [station NAME] or a comment");
        if (value.isEmpty())
            return fail(n, echo(key) + " has no value");
        const bool ok = current ? stationKey(n, key, value) : topKey(n, key, value);
        if (key == QLatin1String("password"))
            wipe(value);
        return ok;
    }

    bool section(int n, const QString &line)
    {
        if (!line.endsWith(u']'))
            return fail(n, "a section header ends with ']'");
        // "[station home]" loses its brackets and splits into "station" and "home". Empty parts
        // are skipped, so extra spaces do no harm, while a name with a space in it makes three
        // words and is refused.
        const QStringList words =
            line.mid(1, line.size() - 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() != 2 || words[0] != QLatin1String("station"))
            return fail(n, "expected [station NAME]");
        if (!isStationName(words[1]))
            return fail(n, "a station name is letters, digits, '-', '_' and '.': '" + echo(words[1])
                               + "'");
        // Has to run before current and seen are replaced below: it checks the previous section
        // with both of them, and its error comes before one about this header's name.
        if (!endSection())
            return false;
        // Looked up by name, not through the list: a file of thousands of
        // sections is read in time linear in its size.
        const auto before = names.constFind(words[1]);
        if (before != names.constEnd())
            return fail(n, "station " + words[1].toUtf8() + " is already defined on line "
                               + QByteArray::number(*before));
        names.insert(words[1], n);
        cfg->stations.append(StationProfile());
        // Taken again after each append, because a growing list may move its elements and leave an
        // older pointer dangling.
        current = &cfg->stations.last();
        current->name = words[1];
        current->line = n;
        seen.clear();
        return true;
    }

    bool topKey(int n, const QString &key, const QString &value)
    {
        if (key != QLatin1String("default")) {
            if (isStationKey(key))
                return fail(n, key.toUtf8() + " belongs in a [station NAME] section");
            return fail(n, "unknown key '" + echo(key) + "'");
        }
        // Lines count from 1, so 0 means that no default has been given yet.
        if (defaultLine)
            return fail(n, "default is already given on line " + QByteArray::number(defaultLine));
        if (!isStationName(value))
            return fail(n, "a station name is letters, digits, '-', '_' and '.': '" + echo(value)
                               + "'");
        cfg->defaultName = value;
        defaultLine = n;
        return true;
    }

    // This list and the branches of stationKey have to agree. The last branch there takes whatever
    // key is left over as the password, so a key added here without a branch of its own would be
    // stored as one. topKey uses the list too, to tell a misplaced key from an unknown one.
    static bool isStationKey(const QString &key)
    {
        for (const char *k :
             {"host", "port", "url", "cacert", "insecure", "user", "password", "password_file",
              "broker_password", "broker_password_file", "db", "db_password_file"}) {
            if (key == QLatin1String(k))
                return true;
        }
        return false;
    }

    bool stationKey(int n, const QString &key, const QString &value)
    {
        if (!isStationKey(key)) {
            if (key == QLatin1String("default"))
                return fail(n, "default belongs before the first [station NAME] section");
            return fail(n, "unknown key '" + echo(key) + "'");
        }
        // A repeated key is an error rather than an override. The line numbers kept here also tell
        // endSection which keys were given and where.
        if (seen.contains(key))
            return fail(n, key.toUtf8() + " is already given on line "
                               + QByteArray::number(seen.value(key)));
        seen.insert(key, n);
        StationProfile &p = *current;
        const QByteArray k = key.toUtf8();
        if (key == QLatin1String("host")) {
            QByteArray why;
            // Only the host is being judged, and 2102 is there to fill the argument: the profile's
            // port has its own key, which may come later or not at all.
            if (hostPortUrl(value, 2102, &why).isEmpty())
                return fail(n, "host: " + why + ": '" + echo(value) + "'");
            p.host = value;
        } else if (key == QLatin1String("port")) {
            if (!takePort(value, &p.port))
                return fail(n, "port: not a port number (1-65535): '" + echo(value) + "'");
        } else if (key == QLatin1String("url")) {
            QByteArray why;
            // The value is left out of the error, unlike those of host and port, because a
            // mistaken url may hold a password.
            p.url = stationUrl(value, &why);
            if (p.url.isEmpty())
                return fail(n, "url: " + why);
        } else if (key == QLatin1String("broker_password")) {   // never echoed
            p.brokerPassword = value.toUtf8();
            p.hasBrokerPassword = true;
        } else if (key == QLatin1String("db")) {
            // A URL as --db takes it, checked when a run opens it; a
            // password is never in it.
            if (isPostgresUrl(value)) {
                const QString authority = value.section(u'/', 2, 2);
                const qsizetype at = authority.lastIndexOf(u'@');
                if (at > 0 && authority.left(at).contains(u':'))
                    return fail(n, "db: a URL cannot hold a password; give it in db_password_file");
            }
            p.db = value;
        } else if (key == QLatin1String("cacert") || key == QLatin1String("password_file")
                   || key == QLatin1String("broker_password_file")
                   || key == QLatin1String("db_password_file")) {
            QString &path = key == QLatin1String("cacert")               ? p.cacert
                          : key == QLatin1String("password_file")        ? p.passwordFile
                          : key == QLatin1String("broker_password_file") ? p.brokerPasswordFile
                                                                         : p.dbPasswordFile;
            if (!takePath(value, &path))
                return fail(n, k + ": give an absolute path or one beginning with ~/");
        } else if (key == QLatin1String("insecure")) {
            if (value == QLatin1String("true") || value == QLatin1String("yes"))
                p.insecure = true;
            else if (value == QLatin1String("false") || value == QLatin1String("no"))
                p.insecure = false;
            else
                return fail(n, "insecure: expected true, false, yes or no: '" + echo(value) + "'");
        } else if (key == QLatin1String("user")) {
            if (value.contains(u':'))
                return fail(n, "user: a user name cannot hold ':'");
            p.user = value;
        } else {   // password; never echoed
            holdSecret();
            p.password = value.toUtf8();
            p.hasPassword = true;
        }
        return true;
    }

    // The keys of the station that ends here, taken together.
    bool endSection()
    {
        // Nothing is open before the first header, nor in a file that has no sections.
        if (!current)
            return true;
        const auto at = [this](const char *key) { return seen.value(QLatin1String(key)); };
        const QByteArray where = " in [station " + current->name.toUtf8() + "]";
        bool ok = true;
        if (seen.contains(QLatin1String("url"))
            && (seen.contains(QLatin1String("host")) || seen.contains(QLatin1String("port"))))
            ok = fail(std::max(at("host"), at("port")),
                      "host and port cannot be given with url" + where);
        else if ((seen.contains(QLatin1String("cacert"))
                  || seen.contains(QLatin1String("insecure")))
                 && current->url.scheme() != QLatin1String("wss"))
            ok = fail(std::max(at("cacert"), at("insecure")),
                      "cacert and insecure need a wss:// url" + where);
        else if (seen.contains(QLatin1String("broker_password"))
                 && seen.contains(QLatin1String("broker_password_file")))
            ok = fail(std::max(at("broker_password"), at("broker_password_file")),
                      "broker_password and broker_password_file cannot both be given" + where);
        else if (seen.contains(QLatin1String("password"))
                 && seen.contains(QLatin1String("password_file")))
            ok = fail(std::max(at("password"), at("password_file")),
                      "password and password_file cannot both be given" + where);
        else if (!current->user.isEmpty() && !seen.contains(QLatin1String("password"))
                 && !seen.contains(QLatin1String("password_file")))
            ok = fail(at("user"), "user needs a password or a password_file" + where);
        else if (current->user.isEmpty()
                 && (seen.contains(QLatin1String("password"))
                     || seen.contains(QLatin1String("password_file"))))
            ok = fail(std::max(at("password"), at("password_file")),
                      "a password needs a user" + where);
        else if (!current->user.isEmpty() && current->url.scheme() != QLatin1String("wss"))
            ok = fail(at("user"),
                      "user and password need a wss:// url, not to go in clear" + where);
        else if (seen.contains(QLatin1String("db_password_file")) && !isPostgresUrl(current->db))
            ok = fail(at("db_password_file"),
                      "db_password_file needs a db = postgresql://... URL" + where);
        current = nullptr;
        return ok;
    }

    bool checkDefault()
    {
        // A file without a default is fine. The search waits until now, when the list of stations
        // is complete.
        if (cfg->defaultName.isEmpty() || cfg->find(cfg->defaultName))
            return true;
        return fail(defaultLine, "default names no station: '" + cfg->defaultName.toUtf8() + "'");
    }

    StationConfig *cfg;
    QByteArray *err;
    // Points into cfg->stations, which owns the profile. Null before the first header and once
    // endSection has run.
    StationProfile *current = nullptr;
    QHash<QString, int> seen;    // key → line, in the current section
    QHash<QString, int> names;   // station name → the line of its header
    int defaultLine = 0;
};

// A file that holds a password is for its owner's eyes only.
bool privateEnough(const QByteArray &shownPath, uint mode, const QByteArray &what, QByteArray *err)
{
    // A mode with no group or other bits passes at once; what is the reason shown to the user when
    // it does not. The file is refused, not changed.
    if (!(mode & kOthersBits))
        return true;
    *err += "darv-tool: " + shownPath + ": " + what + ", but the file's mode " + modeText(mode)
          + " lets others read it; it must be 0600 or stricter (chmod 600 " + shownPath + ")\n";
    return false;
}

// Opens a file that stat() found; false after writing why it cannot be read.
// Only a regular file is read: a FIFO or a device (a link to /dev/zero)
// would never end.
bool openToRead(QFile &f, const struct stat &st, const QByteArray &shown, QByteArray *err,
                QIODevice::OpenMode mode = QIODevice::ReadOnly)
{
    // The file type is tested first, so open() is not tried on a FIFO, where it could wait for a
    // writer. errorString() is therefore asked for only after an open that failed.
    if (S_ISREG(st.st_mode) && f.open(mode))
        return true;
    *err += "darv-tool: " + shown + ": cannot read: "
          + (S_ISDIR(st.st_mode)    ? QByteArray("Is a directory")
             : !S_ISREG(st.st_mode) ? QByteArray("not a regular file")
                                    : f.errorString().toUtf8())
          + '\n';
    return false;
}

// The first line of a password_file, without its line break.
bool readPasswordFile(const QString &path, QByteArray *password, QByteArray *err)
{
    const QByteArray shown = shownPathOf(path);
    QFile f(path);
    struct stat st;
    // stat() follows links, so type and mode are those of the file that a link leads to. Its errno
    // gives the reason when there is no such file.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *err += "darv-tool: " + shown + ": cannot read: " + std::strerror(errno) + '\n';
        return false;
    }
    // Unbuffered: the file's bytes are in no buffer but this one.
    if (!openToRead(f, st, shown, err, QIODevice::ReadOnly | QIODevice::Unbuffered)
        || !privateEnough(shown, st.st_mode, "it holds a password", err))
        return false;
    holdSecret();
    // No more than the first 4096 bytes are looked at, and of those only the first line. For
    // "ab\r\n" the line break is at 3 and the '\r' before it brings n down to 2. Text without a
    // line break is taken whole.
    QByteArray text = f.read(4096);
    qsizetype n = text.indexOf('\n');
    if (n < 0)
        n = text.size();
    if (n > 0 && text[n - 1] == '\r')
        --n;
    *password = QByteArray(text.constData(), n);   // a copy of its own: text is overwritten
    wipe(text);
    // A blank first line counts as empty even when more text follows it.
    if (password->isEmpty()) {
        *err += "darv-tool: " + shown + ": the password file is empty\n";
        return false;
    }
    return true;
}

QByteArray basicAuthorization(const QString &user, const QByteArray &password)
{
    // Basic authentication joins the two with a ':' and the receiver splits at the first one. That
    // is why stationKey refuses a user name with a ':', while a password may hold one. The
    // intermediate copies are wiped; the header that is returned still gives the password to
    // whoever decodes it, so it needs the same care.
    QByteArray plain = user.toUtf8() + ':' + password;
    QByteArray encoded = plain.toBase64();
    QByteArray header = "Basic " + encoded;
    wipe(plain);
    wipe(encoded);
    return header;
}

}   // namespace

// Gives callers outside this file the same rules as a profile's password_file: a regular file,
// closed to group and others, with a first line that is not empty.
bool readSecretFile(const QString &path, QByteArray *password, QByteArray *err)
{
    return readPasswordFile(path, password, err);
}

QByteArray StationProfile::shownUrl() const
{
    // The user info is left out of what is shown. A profile with neither host nor port comes out
    // as localhost and 2102; a negative port stands for one that was not given.
    if (!url.isEmpty())
        return url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toUtf8();
    return hostPortText(host.isEmpty() ? QStringLiteral("localhost") : host,
                        port < 0 ? 2102 : port);
}

// The pointer leads into stations, so it holds until that list changes. Null means that no profile
// has this name. The comparison is exact, upper and lower case included.
const StationProfile *StationConfig::find(const QString &name) const
{
    for (const StationProfile &p : stations) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

QString stationConfigPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rules call for an absolute path here. A relative one is ignored, since it would make
    // the file depend on the directory the run was started in.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = homeDir() + QLatin1String("/.config");
    return base + QLatin1String("/darv-tool/config");
}

// Adds to cfg without clearing it, so start from a fresh one with shownPath set. After a failure
// cfg still holds whatever was read before the faulty line, and should not be used as a
// configuration.
bool parseStationConfig(const QByteArray &text, StationConfig *cfg, QByteArray *err)
{
    return Reader(cfg, err).read(text);
}

bool loadStationConfig(const QString &path, StationConfig *cfg, QByteArray *err)
{
    cfg->path = path;
    cfg->shownPath = shownPathOf(path);
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0) {
        // No file is no error; a link to a file that is gone is one.
        const int why = errno;
        struct stat link;
        // errno was saved because lstat() may overwrite it. If lstat() fails as well, there is
        // nothing at this path, and cfg->exists stays as the caller had it. If it succeeds, the
        // path is a link whose target is missing, and the saved reason is reported.
        if ((why == ENOENT || why == ENOTDIR) && ::lstat(native.constData(), &link) != 0)
            return true;
        *err += "darv-tool: " + cfg->shownPath + ": cannot read: " + std::strerror(why) + '\n';
        return false;
    }
    cfg->exists = true;
    // The mode is recorded here but not judged: a file without passwords may be readable by
    // others. resolveStation checks it once a password from the file is about to be used.
    cfg->mode = uint(st.st_mode) & 07777;
    QFile f(path);
    if (!openToRead(f, st, cfg->shownPath, err, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray text = f.read(kMaxConfigBytes + 1);
    // One byte more than the limit was asked for, to tell a full file from one that is too large:
    // 1048576 bytes pass, 1048577 do not.
    bool ok = text.size() <= kMaxConfigBytes;
    if (!ok)
        *err += "darv-tool: " + cfg->shownPath
              + ": too large for a configuration file (over 1 MiB)\n";
    else
        ok = parseStationConfig(text, cfg, err);
    wipe(text);   // it may hold passwords
    return ok;
}

QUrl stationUrl(const QString &text, QByteArray *why)
{
    // The user info is looked for in the text itself: QUrl drops an empty
    // password ("ws://op:@h") and would not tell.
    const qsizetype authorityStart = text.indexOf(QLatin1String("://"));
    QString authority;
    if (authorityStart >= 0) {
        authority = text.mid(authorityStart + 3);
        const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
        if (end >= 0)
            authority.truncate(end);
    }
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        *why = authority.left(at).contains(u':')
                 ? "a URL cannot hold a password; give it in a station profile (password_file)"
                 : "a URL cannot hold a user name; give it in a station profile (user)";
        return QUrl();
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))) {
        *why = "not a ws:// or wss:// URL";
        return QUrl();
    }
    // A URL can be valid to QUrl and still have no host, so this is a test of its own.
    if (url.host().isEmpty()) {
        *why = "the URL names no host";
        return QUrl();
    }
    if (url.hasFragment()) {
        *why = "a station's URL has no #fragment";
        return QUrl();
    }
    return url;
}

namespace {

bool isIpv6Address(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Whether a host name's labels have the lengths a resolver takes (QUrl
// leaves those to the resolver).
bool hasNameLengths(const QString &host)
{
    // Measured in the ASCII form that is looked up, which is longer than the typed one for an
    // international name. One dot at the end is allowed and not counted. An empty label, as in
    // "a..b", is refused, and so is a name that toAce() turns into nothing.
    QByteArray ace = QUrl::toAce(host);
    if (ace.endsWith('.'))
        ace.chop(1);
    if (ace.size() > 253)
        return false;
    for (const QByteArray &label : ace.split('.')) {
        if (label.isEmpty() || label.size() > 63)
            return false;
    }
    return true;
}

}   // namespace

QUrl hostPortUrl(const QString &host, int port, QByteArray *why)
{
    // Port 0 passes here, whereas takePort, which reads the file's port key, starts at 1.
    if (port < 0 || port > 65535) {
        *why = "not a port number (0-65535)";
        return QUrl();
    }
    // The host text is only ever a host: an IPv6 address with or without
    // its brackets, an IPv4 address, or a host name (international names
    // too). Anything else, such as "h:80/path" or "user@h", is refused
    // rather than read as more of a URL. Zone indices ("%eth0") are not
    // taken: a '%' has no place in a host name.
    const bool bracketed = host.size() > 2 && host.startsWith(u'[') && host.endsWith(u']');
    // A ':' in what is left can only mean IPv6, as a port has no place here. Brackets are for IPv6
    // alone, so a bracketed name or IPv4 address is refused. In each refused case setHost() is not
    // called, and the empty host is what the test below catches.
    const QString bare = bracketed ? host.mid(1, host.size() - 2) : host;
    const bool ipv6 = bare.contains(u':');
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    if (!bare.contains(u'%') && (ipv6 ? isIpv6Address(bare) : !bracketed))
        url.setHost(bare, QUrl::StrictMode);   // an empty host when QUrl refuses it
    url.setPort(port);
    QHostAddress address;
    // The label lengths are checked for names alone, since addresses have no labels. The other
    // parts must be empty, so that nothing in the host text can have become a user, a path or a
    // query.
    if (url.host().isEmpty() || !url.isValid() || !url.userInfo().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment()
        || (!ipv6 && !address.setAddress(bare) && !hasNameLengths(bare))) {
        *why = "not a host name or address";
        // "127.0.0.1:2102", "[::1]:2102": a port where only the host goes.
        static const QRegularExpression withPort(
            QStringLiteral("^(\\[[^\\]]*\\]|[^:\\[\\]]+):[0-9]+$"));
        // "h:80" was taken for IPv6 because of its ':' and failed as such; the pattern recognises
        // it and adds the hint about the port.
        if (withPort.match(host).hasMatch())
            *why += "; use --port or --url for the port";
        return QUrl();
    }
    return url;
}

QByteArray hostPortText(const QString &host, int port)
{
    const QByteArray bytes = host.toUtf8();
    const QHostAddress address(host);
    const bool bareIpv6 = address.protocol() == QAbstractSocket::IPv6Protocol
                       && address.scopeId().isEmpty();
    return "ws://" + (bareIpv6 ? '[' + bytes + ']' : bytes) + ':' + QByteArray::number(port);
}

bool resolveStation(Args &args, const QString &envStation, const StationConfig &cfg,
                    QByteArray *err)
{
    if (!args.url.isEmpty() && (args.hostGiven || args.portGiven)) {
        *err += "darv-tool: --url cannot be given with --host or --port\n";
        return false;
    }
    Endpoint &ep = args.endpoint;
    // Cleared first, so that nothing from an earlier use of the same args, such as an
    // authorization, is carried into this one.
    ep = Endpoint();
    if (!args.url.isEmpty()) {
        QByteArray why;
        ep.url = stationUrl(args.url, &why);
        if (ep.url.isEmpty()) {
            // The URL is not echoed: it may hold a password.
            *err += "darv-tool: --url: " + why + '\n';
            return false;
        }
    }

    // The profile: --station, else DARV_TOOL_STATION, else the default.
    QString name = args.station;
    QByteArray source = "--station";
    if (name.isEmpty() && !envStation.isEmpty()) {
        name = envStation;
        source = "DARV_TOOL_STATION";
    }
    // source is not changed for the default: the parser has already made sure that a default names
    // a station in the file, so the error below is for the other two.
    if (name.isEmpty())
        name = cfg.defaultName;
    const StationProfile *p = nullptr;
    if (!name.isEmpty()) {
        p = cfg.find(name);
        if (!p) {
            *err += "darv-tool: " + source + ": no station '" + echo(name) + "' in " + cfg.shownPath
                  + (cfg.exists ? QByteArray() : QByteArray(" (there is no such file)")) + '\n';
            return false;
        }
    }

    const bool addressGiven = args.hostGiven || args.portGiven || !args.url.isEmpty();
    if (p) {
        // An empty ep.url leaves the station to args.host and args.port. Each of these is filled
        // from the profile unless it was given: with host h and port 2200 in the profile, --port
        // 2300 leads to h on port 2300. With --url neither branch applies.
        if (!addressGiven && !p->url.isEmpty()) {
            ep.url = p->url;
        } else if (args.url.isEmpty()) {
            // --host and --port set a profile's url aside.
            if (!args.hostGiven && !p->host.isEmpty())
                args.host = p->host;
            if (!args.portGiven && p->port >= 0)
                args.port = p->port;
        }
        ep.profile = p->name;
        ep.caCertFile = p->cacert;
        ep.insecure = p->insecure;
        if (!addressGiven && !p->user.isEmpty()) {
            QByteArray password = p->password;
            // A password in the configuration file makes that file's mode matter, and only when
            // this station is the one used. A password_file has its own mode checked as it is
            // read.
            if (p->hasPassword
                && !privateEnough(cfg.shownPath, cfg.mode,
                                  "station " + p->name.toUtf8() + " holds a password", err))
                return false;
            if (!p->hasPassword && !readPasswordFile(p->passwordFile, &password, err))
                return false;
            ep.authorization = basicAuthorization(p->user, password);
            if (!p->hasPassword)
                wipe(password);   // the profile's own is the file's, wiped with it
        }
    }
    // The broker's password, for the bridge alone: read when it runs.
    if (p && p->hasBrokerPassword) {
        if (args.mqtt.broker.isEmpty() && args.recordMqtt.isEmpty()) {
            // not used: its file's mode is the bridge's business
        } else if (!privateEnough(cfg.shownPath, cfg.mode,
                                  "station " + p->name.toUtf8() + " holds a broker password",
                                  err)) {
            return false;
        } else {
            ep.brokerPassword = p->brokerPassword;
            ep.hasBrokerPassword = true;
        }
    } else if (p && !p->brokerPasswordFile.isEmpty()
               && (!args.mqtt.broker.isEmpty() || !args.recordMqtt.isEmpty())) {
        if (!readPasswordFile(p->brokerPasswordFile, &ep.brokerPassword, err))
            return false;
        ep.hasBrokerPassword = true;
    }
    // The command line has the last word on the certificate file. --insecure can switch the
    // setting on but not off, so a profile with insecure = true stays that way.
    if (!args.caCert.isEmpty())
        ep.caCertFile = args.caCert;
    if (args.insecure)
        ep.insecure = true;
    if (!ep.tls()) {
        // A profile's certificate settings wait for its wss:// URL; given
        // on the command line for a ws:// station, they are a mistake.
        if (!args.caCert.isEmpty() || args.insecure) {
            *err += "darv-tool: --cacert and --insecure are for a wss:// station\n";
            return false;
        }
        ep.caCertFile.clear();
        ep.insecure = false;
    }
    return true;
}

bool resolveStation(Args &args, QByteArray *err)
{
    const QString env = qEnvironmentVariable("DARV_TOOL_STATION");
    StationConfig cfg;
    // The endpoint is worked out while the profiles still hold their passwords. The wiping below
    // runs on success and failure alike, which is why the result is kept instead of returned at
    // once.
    const bool ok = loadStationConfig(stationConfigPath(), &cfg, err)
                 && resolveStation(args, env, cfg, err);
    for (StationProfile &p : cfg.stations)
        wipe(p.password);
    return ok;
}

bool resolveDb(const Args &args, const QString &envStation, const StationConfig &cfg,
               const DbCheck &check, QString *db, QByteArray *password, QByteArray *err)
{
    *db = args.db;
    password->clear();
    // An explicit --db settles the matter before any station name is looked up, so an unknown
    // station is no error here.
    if (args.dbGiven)
        return true;
    // The same order as in resolveStation: option, environment, default. Here the address options
    // play no part, so a profile's db is used even when --url leads elsewhere.
    QString name = args.station;
    QByteArray source = "--station";
    if (name.isEmpty() && !envStation.isEmpty()) {
        name = envStation;
        source = "DARV_TOOL_STATION";
    }
    if (name.isEmpty())
        name = cfg.defaultName;
    if (name.isEmpty())
        return true;
    const StationProfile *p = cfg.find(name);
    if (!p) {
        *err += "darv-tool: " + source + ": no station '" + echo(name) + "' in " + cfg.shownPath
              + (cfg.exists ? QByteArray() : QByteArray(" (there is no such file)")) + '\n';
        return false;
    }
    QByteArray why;
    // Only the chosen profile's db is checked, so a bad one elsewhere in the file does not stop
    // the run. The line reported is that of the section header, because a profile does not keep
    // the lines of its keys.
    if (!p->db.isEmpty() && !check(p->db, &why)) {
        *err += "darv-tool: " + cfg.shownPath + ':' + QByteArray::number(p->line)
              + ": db in [station " + p->name.toUtf8() + "]: " + why + '\n';
        return false;
    }
    *db = p->db;
    if (!p->dbPasswordFile.isEmpty())
        return readPasswordFile(p->dbPasswordFile, password, err);
    return true;
}

bool resolveDb(const Args &args, const DbCheck &check, QString *db, QByteArray *password,
               QByteArray *err)
{
    *db = args.db;
    password->clear();
    if (args.dbGiven)
        return true;   // the file is not even read
    StationConfig cfg;
    // Both outputs were set above, so they hold defined values even when the file cannot be
    // loaded.
    const bool ok = loadStationConfig(stationConfigPath(), &cfg, err)
                 && resolveDb(args, qEnvironmentVariable("DARV_TOOL_STATION"), cfg, check, db,
                              password, err);
    for (StationProfile &p : cfg.stations)
        wipe(p.password);
    return ok;
}

// --- darv-tool stations ------------------------------------------------------

namespace {

// The profiles, one line each ("NAME  URL", the default marked), or under
// --json one object: {"default":NAME,"stations":[{"name","url"}...]}. No
// file lists nothing, and says where it goes (not under --json).
int runStations(const Args &args, Out &o)
{
    StationConfig cfg;
    QByteArray err;
    if (!loadStationConfig(stationConfigPath(), &cfg, &err)) {
        o.stderrText += err;
        return 1;
    }
    // No file: where it goes and what a profile looks like, on standard
    // error (standard output lists profiles, for scripts and completions).
    if (!cfg.exists && !args.json) {
        o.stderrText += "darv-tool: no station profiles: they go in " + cfg.shownPath
                      + ", for example:\n"
                        "  [station home]\n"
                        "  host = 192.168.4.1\n";
        return 0;
    }
    // Reached under --json without a file as well, where the list is empty: scripts get an object
    // in either case.
    if (args.json) {
        QJsonArray list;
        for (const StationProfile &p : cfg.stations)
            list.append(QJsonObject{{QStringLiteral("name"), p.name},
                                    {QStringLiteral("url"), QString::fromUtf8(p.shownUrl())}});
        QJsonObject all{{QStringLiteral("stations"), list}};
        // Without a default the key is left out rather than set to null or an empty string.
        if (!cfg.defaultName.isEmpty())
            all.insert(QStringLiteral("default"), cfg.defaultName);
        o.stdoutText += o.jsonLineForStdout(all);
        return 0;
    }
    // The longest name sets the column: with "home" and "hut" the width is 4 and "hut" is padded
    // by one space. It is counted in bytes, as the format's width is.
    int width = 0;
    for (const StationProfile &p : cfg.stations)
        width = std::max(width, int(p.name.toUtf8().size()));
    for (const StationProfile &p : cfg.stations) {
        o.out("%-*s  %s%s\n", width, p.name.toUtf8().constData(),
              o.forStdout(QString::fromUtf8(p.shownUrl())).constData(),
              p.name == cfg.defaultName ? "  (default)" : "");
    }
    return 0;
}

}   // namespace

const Family kStations = localFamily("stations", parseNothing, runStations);
