// A Qt widget that plays one SWF movie through one instance of the player
// library, and carries the movie call protocol in both directions.
//
// The player renders into a drawing surface the widget owns (a 32-bit
// bottom-up pixel buffer of the widget's size); the widget copies the
// rectangles the player reports into its back buffer and paints from there.
// Mouse, key and focus input goes to the player; the player's cursor
// requests come out as cursorChangeRequest. The movie calls the host by
// function name (registerCallback maps names to Qt slots) and the host calls
// the movie with CallFunction.
#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "shared/mirla/vrk_mirla_player_instance.h"

class QPainter;

// The player's cursor id, passed through unchanged.
typedef int MPCursor;

// One registration of a slot for a movie function.
struct MirlaCallback {
  // Guarded: a receiver destroyed without unregistering is skipped.
  QPointer<QObject> receiver;
  QString slotName;
  // Invalid when the slot returns nothing; otherwise its type (bool, int or
  // QString) is the slot's return type, and it receives the returned value.
  QVariant returnValue;
  bool enabled = true;
};

// The drawing surface. Its address is the bitmap handle the player sees.
struct MirlaBitmap {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
  std::unique_ptr<unsigned char[]> bits;
};

class QtMirlaPlayerPrivate;

class QtMirlaPlayer : public QWidget, public VRKMirlaPlayerInstance {
  Q_OBJECT

 public:
  explicit QtMirlaPlayer(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~QtMirlaPlayer() override;

  // When on, each movie-to-host call's function name goes to the debug output.
  void setTraceCalls(bool on);
  bool traceCalls() const;

  // Loads a movie file or URL; backslashes become slashes unless it is an
  // http URL. The player's result, or 2 without a player.
  virtual int loadMovie(int layer, const QString& path, bool flag);
  // The size the movie last asked for; (-1, -1) before it asked.
  virtual QSize movieSize() const;
  // Calls a movie function; the movie's reply text (empty without a player).
  virtual QString CallFunction(const char* name, QList<QVariant>* arguments);
  // Draws the event's rectangle of the back buffer with the given painter.
  virtual void paintInto(QPainter* painter, QPaintEvent* event);

  void registerCallback(const QString& name, QObject* receiver, const QString& slotName,
                        const QVariant& returnValue = QVariant());
  void unregisterCallback(const QString& name, QObject* receiver, const QString& slotName);
  // Erases every disabled registration.
  void purgeCallbacks();

  // One argument element of a call document; empty for types the movie
  // cannot take.
  static QString variantToXml(const QVariant& value);
  // The host-to-movie call document.
  static QString invokeXml(const char* name, const QList<QVariant>* arguments);

  // Keeps the drawing surface at the widget's size; false without a player
  // or before the first resize.
  bool syncBitmap();

  // What the player asks of its host.
  int getSize(int* width, int* height) override;
  int blitRect(int x, int y, int width, int height) override;
  int repaintRect(int top, int left, int bottom, int right) override;
  int setBackgroundColor(int red, int green, int blue) override;
  int requestSize(int width, int height) override;
  intptr_t nativeWindow() override;
  intptr_t bitmapHandle() override;
  int trace(const char* text) override;
  int notifyPair(int first, int second) override;
  bool queryFlag() override;
  int traceWithValue(const char* text, int value) override;
  int CallAppFunction(const char* xml, char** reply) override;

  // QWidget's cursor setters stay reachable beside the player's request.
  using QWidget::setCursor;
  void setCursor(Qt::CursorShape shape) { QWidget::setCursor(QCursor(shape)); }

 signals:
  void cursorChangeRequest(MPCursor cursorId);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  // Fills a new back buffer with the background colour it was made with;
  // nothing once it has been filled.
  void fillNewBackBuffer();
  // Private so that an int or a C string never picks these by accident over
  // QWidget::setCursor or loadMovie(QString); the player reaches them
  // through the instance base.
  int setCursor(int cursorId) override;
  int loadMovie(int layer, const char* utf8Url, bool flag) override;

  void sendInput(int type, int value1, int value2);
  static bool isSystemKey(const QKeyEvent* event);

  // The widget's state: the surface and back buffer, the movie size, the
  // callback registry and the call depth.
  const std::unique_ptr<QtMirlaPlayerPrivate> d_;
};
