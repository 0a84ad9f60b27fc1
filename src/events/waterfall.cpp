/*
 * Ties the terminal screen to the waterfall's state: events and notices change `picture` and
 * schedule a redraw, and compose later turns the picture into bytes. `drawn` records what the last
 * frame showed, so that compose can send the changes alone; it has to stay in step with the
 * terminal.
 */
#include "events/waterfall.h"

#include "jsonread.h"

#include <QDateTime>

WaterfallScreen::WaterfallScreen(int fd, const waterfall::Settings &settings, QObject *parent)
    : TerminalScreen(fd, parent)
{
    picture.settings = settings;
    connect(this, &TerminalScreen::keyTyped, this, [this](char key) {
        if (key == 'q' || key == 'Q')
            emit quitKey();
    });
}

QByteArray WaterfallScreen::compose(int cols, int lines, bool whole)
{
    // Dropping the record of the last frame makes composeUpdate draw everything again.
    if (whole)
        drawn = waterfall::Drawn();
    return waterfall::composeUpdate(picture, cols, lines, &drawn);
}

void WaterfallScreen::handleEvent(const QJsonObject &frame)
{
    if (readText(frame, QLatin1String("type")) != QLatin1String("event"))
        return;
    const QString name = readText(frame, QLatin1String("event"));
    if (name == QLatin1String("spectrum"))
        addSpectrum(readObject(frame, QLatin1String("data")));
    else if (name == QLatin1String("message.decoded"))
        addDecoded(readObject(frame, QLatin1String("data")));
}

void WaterfallScreen::addSpectrum(const QJsonObject &data)
{
    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss"));
    // Data that gives no row leaves the picture as it was, so nothing is redrawn.
    if (waterfall::addSpectrum(picture, data, time))
        scheduleRedraw();
}

void WaterfallScreen::addDecoded(const QJsonObject &data)
{
    waterfall::addDecoded(picture, data);
    scheduleRedraw();
}

void WaterfallScreen::addNotice(const QString &text)
{
    waterfall::addNotice(picture, text);
    scheduleRedraw();
}
