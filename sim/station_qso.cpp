// The QSO log and its ADIF export.
#include "station.h"

#include "params.h"
#include "submodes.h"
#include "version.h"

namespace {

struct BandEdge {
    const char *name;
    double lowKhz;
    double highKhz;
};

// Edges are in kHz and both ends belong to the band. The ranges do not overlap, so the order of
// the rows does not affect the lookup.
const BandEdge kBandEdges[] = {
    {"160m", 1800, 2000},  {"80m", 3500, 4000},   {"40m", 7000, 7300},   {"30m", 10100, 10150},
    {"20m", 14000, 14350}, {"17m", 18068, 18168}, {"15m", 21000, 21450}, {"12m", 24890, 24990},
    {"10m", 28000, 29700}, {"6m", 50000, 54000},
};

QString bandOf(double khz)
{
    for (const BandEdge &b : kBandEdges)
        if (khz >= b.lowKhz && khz <= b.highKhz)
            return QLatin1String(b.name);
    // Outside every range the name is empty, and field() then leaves BAND out of the record.
    return QString();
}

// ADIF fields hold ASCII only; anything else would make the byte count in
// the field header disagree with what a reader sees.
QByteArray asciiOnly(const QString &text)
{
    QByteArray out;
    // Each UTF-16 unit outside printable ASCII becomes one question mark, line breaks included. A
    // character stored as a surrogate pair therefore gives two.
    for (const QChar c : text)
        out += (c.unicode() >= 0x20 && c.unicode() < 0x7f) ? char(c.unicode()) : '?';
    return out;
}

void field(QByteArray &adif, const char *name, const QString &value)
{
    if (value.isEmpty())
        return;
    // Converted before measuring, so the length in the header counts the bytes really written:
    // W4ABC is announced as 5. The space after the value is not counted.
    const QByteArray v = asciiOnly(value);
    adif += '<' + QByteArray(name) + ':' + QByteArray::number(v.size()) + '>' + v + ' ';
}

QByteArray record(const Qso &q)
{
    QByteArray r;
    // Date and time both come from this one UTC value, so they cannot fall on different sides of
    // midnight.
    const QDateTime t = q.when.toUTC();
    field(r, "CALL", q.callsign);
    field(r, "QSO_DATE", t.toString(QStringLiteral("yyyyMMdd")));
    field(r, "TIME_ON", t.toString(QStringLiteral("HHmmss")));
    field(r, "BAND", bandOf(q.freqKhz));
    // The log keeps kHz and this field takes MHz: 14078.0 becomes 14.078000.
    field(r, "FREQ", QString::number(q.freqKhz / 1000, 'f', 6));
    field(r, "MODE", QStringLiteral("MFSK"));
    field(r, "GRIDSQUARE", q.grid);
    // A sign and at least two digits: 3 gives +03, -9 gives -09 and -21 stays as it is.
    field(r, "RST_SENT", QString::asprintf("%+03d", q.snrDb));
    field(r, "COMMENT", q.notes);
    return r + "<EOR>\n";
}

}   // namespace

bool Station::qsoLogGet(const QJsonObject &in, QJsonObject *out, QString *error)
{
    int first = 0;
    int count = 0;
    if (!pageBounds(in, int(qsos.size()), &first, &count, error))
        return false;
    QJsonArray page;
    // Pages run in stored order, unlike messagesGet, which starts from the newest. pageBounds
    // keeps first + count within the list, so an offset past the end gives an empty page, while
    // the reply's count is still the whole log.
    for (int i = first; i < first + count; ++i) {
        const Qso &q = qsos[i];
        page.append(QJsonObject{{"time", q.when.toUTC().toString(Qt::ISODate)},
                                {"callsign", q.callsign},
                                {"grid", q.grid},
                                {"snr_db", q.snrDb},
                                {"freq_khz", q.freqKhz},
                                {"submode", q.submode},
                                {"submode_name", submodeName(q.submode)},
                                {"notes", q.notes}});
    }
    *out = QJsonObject{{"qsos", page}, {"count", int(qsos.size())}};
    return true;
}

bool Station::qsoLogAdif(const QJsonObject &, QJsonObject *out, QString *)
{
    // In ADIF, a file that does not open with a field has a header, so this free text must come
    // first.
    QByteArray adif = "QSO log exported by darv-sim, the station simulator\n";
    field(adif, "ADIF_VER", QStringLiteral("3.1.4"));
    field(adif, "PROGRAMID", QStringLiteral("darv-sim"));
    field(adif, "PROGRAMVERSION", QStringLiteral(DARV_VERSION));
    field(adif, "CREATED_TIMESTAMP",
          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd HHmmss")));
    adif += "<EOH>\n";
    for (const Qso &q : qsos)
        adif += record(q);
    *out = QJsonObject{{"adif", QString::fromLatin1(adif)}, {"count", int(qsos.size())}};
    return true;
}
