/*
 * Shows the launcher's boxes through a replaceable presenter kept in a function-local static. When
 * no presenter is set, it builds a QMessageBox from the request and maps the clicked button back
 * to its index in request.buttons.
 */
#include "launcher/app/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace {

BoxPresenter& presenter() {
  static BoxPresenter current;
  return current;
}

int showRealBox(const BoxRequest& request) {
  QMessageBox box(request.icon == BoxIcon::Critical ? QMessageBox::Critical : QMessageBox::Warning, request.title,
                  request.text, QMessageBox::NoButton, request.parent);
  std::vector<QPushButton*> buttons;
  // Every button gets AcceptRole, so the answer comes from matching the clicked pointer below, not
  // from the role.
  for (const QString& caption : request.buttons) buttons.push_back(box.addButton(caption, QMessageBox::AcceptRole));
  if (request.defaultButton >= 0 && request.defaultButton < static_cast<int>(buttons.size())) {
    box.setDefaultButton(buttons[static_cast<size_t>(request.defaultButton)]);
  }
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == clicked) return static_cast<int>(i);
  }
  // Reached when clickedButton() matches none of the added buttons.
  return -1;
}

}  // namespace

int showMessageBox(const BoxRequest& request) {
  if (presenter()) return presenter()(request);
  return showRealBox(request);
}

void setBoxPresenter(BoxPresenter replacement) { presenter() = std::move(replacement); }
