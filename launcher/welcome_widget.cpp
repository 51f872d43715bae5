#include "launcher/welcome_widget.h"

#include <QTimer>

#include "launcher/launcher_utils.h"
#include "launcher/localized_strings.h"

WelcomeWidget::WelcomeWidget(QWidget* parent, int startupApp) : QLabel(parent), startupApp_(startupApp) {
  setObjectName(QStringLiteral("WelcomeWidget"));
  setAlignment(Qt::AlignCenter);
  setMinimumSize(480, 240);
  setText(QStringLiteral("<h2>%1</h2><p>%2 %3</p><p>Start-up choice: %4</p>")
              .arg(applicationLongName().toHtmlEscaped(), productFolderName().toHtmlEscaped(), productVersion())
              .arg(startupApp));
  // Nothing to wait for here: show the window once the event loop runs.
  QTimer::singleShot(0, this, [this] {
    if (QWidget* top = window()) top->show();
  });
}

void WelcomeWidget::handleKVDNotification(const QString&) {}
