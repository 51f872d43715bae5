// The behaviour of a stand-in movie, read from a small text file beside it
// (the movie's path + ".script"). One command a line; "#" starts a comment:
//
//   frame N <invoke ...>...</invoke>      call the host when frame N is first shown
//   on NAME <invoke ...>...</invoke>      call the host when the host calls NAME
//   reply NAME <string>...</string>       the reply to the host's call of NAME
//   button X Y W H CURSOR RRGGBB <invoke ...>...</invoke>
//                                         a button: its rectangle, the cursor id
//                                         asked for over it, its colour and the
//                                         call a click sends
//
// In the texts of "on" and "reply", $1 to $9 stand for the host call's
// arguments, each as its own argument element.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

namespace mirplay {

struct FrameCall {
  int frame = 0;
  QByteArray call;
};

struct Reaction {
  QString function;
  QByteArray text;
};

struct Button {
  QRect rect;
  int cursor = 0;
  quint32 colour = 0;  // 0xRRGGBB
  QByteArray call;
};

struct MovieScript {
  QList<FrameCall> frameCalls;
  QList<Reaction> calls;    // "on"
  QList<Reaction> replies;  // "reply"
  QList<Button> buttons;
  QStringList errors;       // "line N: ..." for each line not understood
};

MovieScript parseScript(const QString& text);

// A call the host made: its function name and each argument as an element.
struct HostCall {
  bool valid = false;
  QString function;
  QList<QByteArray> arguments;
};

HostCall parseHostCall(const QByteArray& xml);

// Replaces $1..$9 by the arguments (nothing for a missing one).
QByteArray substituteArguments(const QByteArray& text, const QList<QByteArray>& arguments);

// A string argument element, its text split where it holds "]]>".
QByteArray stringElement(const QString& text);

}  // namespace mirplay
