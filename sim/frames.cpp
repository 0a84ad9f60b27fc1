/*
 * Cuts a text and types its frames: 45 characters give 20, 20 and 5.
 */
#include "frames.h"

QStringList splitFrames(const QString &text)
{
    QStringList frames;
    for (qsizetype at = 0; at < text.size(); at += kFrameChars)
        frames.append(text.mid(at, kFrameChars));
    if (frames.isEmpty())
        frames.append(QString());
    return frames;
}

int frameType(int index, int count)
{
    // Comes first, as a lone frame is both first and last.
    if (count == 1)
        return FrameSingle;
    if (index == 0)
        return FrameFirst;
    return index == count - 1 ? FrameLast : FrameMid;
}
