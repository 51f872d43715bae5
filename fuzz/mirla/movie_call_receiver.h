// Slots for the movie call fuzz target to reach.
#pragma once

#include <QObject>
#include <QString>

#include "shared/mirla/qt_mirla_player.h"

class MovieCallReceiver : public QObject {
  Q_OBJECT
 public:
  QtMirlaPlayer* player = nullptr;
  qsizetype seen = 0;

 public slots:
  void none() { ++seen; }
  void f(int a, qreal b, QString c, bool d) { seen += a + (b > 0) + c.size() + d; }
  void text(const QString& s) { seen += s.size(); }
  void flags(bool a, bool b, bool c, bool d, bool e, bool f, bool g, bool h, bool i) {
    seen += a + b + c + d + e + f + g + h + i;
  }
  int answer(int a) { return a + 1; }
  QString words(QString s) { return s + "]]>"; }
  // Changes the registry while it is walked, and puts it back.
  void unregister(QString name) {
    if (name != "none" && name != "unregister") return;
    player->unregisterCallback(name, this, name);
    player->registerCallback(name, this, name);
  }
};
