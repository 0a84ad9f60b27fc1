// How a message text travels: cut into frames of a fixed number of
// characters, each marked with its place in the message.
#pragma once

#include <QString>
#include <QStringList>

constexpr int kFrameChars = 20;

// Frame types as the station numbers them.
enum FrameType { FrameMid = 0, FrameFirst = 1, FrameLast = 2, FrameSingle = 3 };

// The text cut into frames of at most kFrameChars characters (one empty
// frame for an empty text).
QStringList splitFrames(const QString &text);
// The type of frame `index` of `count`.
int frameType(int index, int count);
