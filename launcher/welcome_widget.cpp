/*
 * Builds the plain welcome panel: a centred label whose rich text shows the large icon, caption,
 * long product name, version and start-up choice, then shows the top-level window once the event
 * loop runs. Sign-in notifications are accepted and ignored.
 */
#include "launcher/welcome_widget.h"

#include <QTimer>

#include "launcher/launcher_app.h"
#include "launcher/launcher_utils.h"
#include "launcher/localized_strings.h"

WelcomeWidget::WelcomeWidget(QWidget* parent, int startupApp) : QLabel(parent), startupApp_(startupApp) {
  setObjectName(QStringLiteral("WelcomeWidget"));
  setAlignment(Qt::AlignCenter);
  setMinimumSize(480, 240);
  const QString icon = bitmapsFolder() + QStringLiteral("common/TQL_AppIcon_Large.png");
  // The texts are HTML-escaped because they are placed inside markup.
  setText(QStringLiteral("<p><img src=\"%1\"></p><h2>%2</h2><p>%3 %4</p><p>Start-up choice: %5</p>")
              .arg(icon.toHtmlEscaped(), launcherCaption().toHtmlEscaped(), applicationLongName().toHtmlEscaped(),
                   productVersion())
              .arg(startupApp));
  // Nothing to wait for here: show the window once the event loop runs.
  QTimer::singleShot(0, this, [this] {
    if (QWidget* top = window()) top->show();
  });
}

void WelcomeWidget::handleKVDNotification(const QString&) {}
