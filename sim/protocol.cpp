#include "protocol.h"

#include "station.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

Answer failure(const QJsonValue &id, const QString &error, const QString &method = QString())
{
    QJsonObject r{{"type", "reply"}, {"ok", false}, {"error", error}};
    // Callers without a usable id pass a null value, and the reply then carries no id.
    if (id.isString())
        r.insert(QLatin1String("id"), id);
    return Answer{compact(r), method, false};
}

}   // namespace

Answer answerFrame(Station &station, const QString &text)
{
    if (!text.trimmed().startsWith(QLatin1Char('{')))
        return failure(QJsonValue(), QStringLiteral("frame is not a JSON object"));
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &perr);
    if (perr.error != QJsonParseError::NoError)
        return failure(QJsonValue(),
                       QStringLiteral("frame is not valid JSON: %1").arg(perr.errorString()));
    if (!doc.isObject())
        return failure(QJsonValue(), QStringLiteral("frame is not a JSON object"));
    const QJsonObject req = doc.object();
    const QJsonValue id = req.value(QLatin1String("id"));
    if (!id.isString() || id.toString().isEmpty())
        return failure(QJsonValue(), QStringLiteral("request has no \"id\" string"));
    if (req.value(QLatin1String("type")).toString() != QLatin1String("cmd"))
        return failure(id, QStringLiteral("request \"type\" must be \"cmd\""));
    const QJsonValue cmd = req.value(QLatin1String("cmd"));
    if (!cmd.isString() || cmd.toString().isEmpty())
        return failure(id, QStringLiteral("request has no \"cmd\" string"));
    const QString method = cmd.toString();
    const QJsonValue data = req.value(QLatin1String("data"));
    if (!data.isUndefined() && !data.isObject())
        return failure(id, QStringLiteral("request \"data\" must be an object"), method);

    QJsonObject out;
    QString error;
    if (!station.call(method, data.toObject(), &out, &error))
        return failure(id, error, method);
    return Answer{compact(QJsonObject{{"type", "reply"}, {"id", id}, {"ok", true}, {"data", out}}),
                  method, true};
}

QString eventFrame(const QString &name, const QJsonObject &data)
{
    return compact(QJsonObject{{"type", "event"}, {"event", name}, {"data", data}});
}
