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
//   each NAME N ELEMENT MATCH ROWS TEXT   the last text line shows a row of TEXT
//                                         for each ELEMENT element of argument N
//                                         of the host's call of NAME whose text
//                                         matches MATCH, at most ROWS rows
//
// In the texts of "on" and "reply", $1 to $9 stand for the host call's
// arguments, each as its own argument element; in the text of "from" and
// "each", for their plain values (a string's text, a number, true or false).
//
// "each" reads an argument as the host writes its lists: the text between
// each <ELEMENT> and the next </ELEMENT>, taken as written (the host escapes
// nothing). MATCH holds one "*" (such as "*.metadata.xml"); in a row's TEXT,
// $@ stands for the part of the element's text that the "*" matched (never
// empty), $# for the row's place in the list (from 1) and $* for how many
// elements matched, shown or not. A call whose argument has no match leaves
// the line to the item's other sources.
//
// Where several sources of one item answer the same call, the last wins.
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
// that call's argument values ("from"), or with each element of an argument
// ("each": argument > 0).
struct TextSource {
  QString function;
  QString pattern;
  int argument = 0;  // 1-based; 0 for "from"
  QString element;
  QString matchBefore;  // MATCH before and after its "*"
  QString matchAfter;
  int rows = 0;
};

// A line of text, or a button's label (button >= 0: centred in that button).
struct TextItem {
  int button = -1;
  QPoint at;     // top left corner of a text line
  int size = 0;  // pixel height of a text line's font
  quint32 colour = 0;
  QString text;  // what is shown now; rows separated by line feeds
  QList<TextSource> sources;
};

struct MovieScript {
  QList<FrameCall> frameCalls;
  QList<Reaction> calls;    // "on"
  QList<Reaction> replies;  // "reply"
  QList<Box> boxes;
  QList<Button> buttons;
  QList<TextItem> texts;  // labels and text lines, in script order
  QStringList errors;     // "line N: ..." for each line not understood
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

// The rows an "each" source makes of a call's values; empty when nothing
// matches.
QStringList rowsOf(const TextSource& source, const QStringList& values);

// A string argument element, its text split where it holds "]]>".
QByteArray stringElement(const QString& text);

}  // namespace mirplay
