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
//   box X Y W H RRGGBB                    a filled rectangle under the buttons
//   label TEXT                            the text written across the last button
//   text X Y SIZE RRGGBB TEXT             a line of text, its top left corner at
//                                         (X, Y), SIZE pixels high
//   from NAME TEXT                        the last label or text line shows TEXT
//                                         once the host calls NAME (several
//                                         "from" lines may follow one item)
//
// In the texts of "on" and "reply", $1 to $9 stand for the host call's
// arguments, each as its own argument element; in the text of "from", for
// their plain values (a string's text, a number, true or false).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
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

struct Box {
  QRect rect;
  quint32 colour = 0;  // 0xRRGGBB
};

// Where a text takes its words from: a host call and the pattern filled with
// that call's argument values.
struct TextSource {
  QString function;
  QString pattern;
};

// A line of text, or a button's label (button >= 0: centred in that button).
struct TextItem {
  int button = -1;
  QPoint at;     // top left corner of a text line
  int size = 0;  // pixel height of a text line's font
  quint32 colour = 0;
  QString text;  // what is shown now
  QList<TextSource> sources;
};

struct MovieScript {
  QList<FrameCall> frameCalls;
  QList<Reaction> calls;    // "on"
  QList<Reaction> replies;  // "reply"
  QList<Box> boxes;
  QList<Button> buttons;
  QList<TextItem> texts;    // labels and text lines, in script order
  QStringList errors;       // "line N: ..." for each line not understood
};

MovieScript parseScript(const QString& text);

// A call the host made: its function name, each argument as an element and
// each argument's plain value.
struct HostCall {
  bool valid = false;
  QString function;
  QList<QByteArray> arguments;
  QStringList values;
};

HostCall parseHostCall(const QByteArray& xml);

// Replaces $1..$9 by the arguments (nothing for a missing one).
QByteArray substituteArguments(const QByteArray& text, const QList<QByteArray>& arguments);
QString substituteValues(const QString& text, const QStringList& values);

// Updates the texts that take their words from this call; the indexes of the
// items whose text changed.
QList<int> applyHostCall(MovieScript* script, const HostCall& call);

// A string argument element, its text split where it holds "]]>".
QByteArray stringElement(const QString& text);

}  // namespace mirplay
