// Slots for the movie call fuzz target to reach. Each records the call it
// got, with its arguments, for the target to compare with the document.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include "shared/mirla/qt_mirla_player.h"

struct MovieCall {
  QString slot;
  QVariantList arguments;
};

class MovieCallReceiver : public QObject {
  Q_OBJECT
 public:
  QtMirlaPlayer* player = nullptr;
  QList<MovieCall> calls;

 public slots:
  void none() { calls.append({QStringLiteral("none"), {}}); }
  void f(int a, qreal b, QString c, bool d) { calls.append({QStringLiteral("f"), {a, b, c, d}}); }
  void text(const QString& s) { calls.append({QStringLiteral("text"), {s}}); }
  void flags(bool a, bool b, bool c, bool d, bool e, bool f, bool g, bool h, bool i) {
    calls.append({QStringLiteral("flags"), {a, b, c, d, e, f, g, h, i}});
  }
  int answer(int a) {
    calls.append({QStringLiteral("answer"), {a}});
    return ~a;
  }
  QString words(QString s) {
    calls.append({QStringLiteral("words"), {s}});
    return s + "]]>";
  }
  // Changes the registry while it is walked, and puts it back.
  void unregister(QString name) {
    calls.append({QStringLiteral("unregister"), {name}});
    if (name != "none" && name != "unregister") return;
    player->unregisterCallback(name, this, name);
    player->registerCallback(name, this, name);
  }
};
