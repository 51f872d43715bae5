// The launcher's message boxes: a title, a text and buttons given as texts,
// answered with the index of the button pressed (-1 when the box was closed
// otherwise). Tests put a presenter in place of the real boxes.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

enum class BoxIcon { Critical, Warning };

struct BoxRequest {
  BoxIcon icon;
  QWidget* parent;
  QString title;
  QString text;
  QStringList buttons;
  int defaultButton;
};

using BoxPresenter = std::function<int(const BoxRequest&)>;

int showMessageBox(const BoxRequest& request);

// Replaces how boxes are shown; an empty presenter restores the real boxes.
void setBoxPresenter(BoxPresenter presenter);
