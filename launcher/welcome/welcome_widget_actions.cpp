// The welcome screen's actions: web pages, and launches of the organizer and
// the editor.
#include <QCoreApplication>

#include "launcher/app/launcher_utils.h"
#include "launcher/app/message_box.h"
#include "launcher/messaging/launcher_messaging.h"
#include "launcher/texts/localized_strings.h"
#include "launcher/welcome/welcome_widget.h"

namespace {

// Page opens a web address; Organizer and Editor send a script to that application.
enum class Target { Page, Organizer, Editor };

struct Action {
  int number;
  Target target;
  // The page's localisable address, or the script sent.
  const char* request;
};

// The numbers have gaps, such as 2 and 8, and runAction ignores any number not listed here.
constexpr Action kActions[] = {
    {1, Target::Page, "$$$/LauncherWindow/TutorialURL=https://www.zerin.example/go/tql_tips"},
    {3, Target::Organizer, "open('organizeTab');"},
    {4, Target::Editor, "new_file('quick');"},
    {5, Target::Editor, "new_file('full');"},
    {6, Target::Organizer, "open('createTab');"},
    {7, Target::Editor, "new_file('quick','generic');"},
    {9, Target::Page, "$$$/LauncherWindow/ZerinURL=https://www.zerin.example/"},
    {10, Target::Organizer, "open('shareTab');"},
    {11, Target::Organizer, "launchSyncIntro('');"},
};

struct NamedAction {
  const char* name;
  int number;
};

// Action 11 has no name here and is reached only through slotMirlaRequestBackupSettings.
constexpr NamedAction kActionNames[] = {
    {"idTutorial", 1},    {"idBrowseCatalog", 3}, {"idQuickFixMode", 4}, {"idAdvancedEditingMode", 5},
    {"idNewCreation", 6}, {"idNewBlankFile", 7},  {"idZerin", 9},        {"idShare", 10},
};

}  // namespace

// An unknown action name does nothing.
void WelcomeWidget::slotInvokeAction(QString action) {
  for (const NamedAction& named : kActionNames) {
    if (action == QLatin1String(named.name)) {
      runAction(named.number);
      return;
    }
  }
}

void WelcomeWidget::slotMirlaRequestOrganizer() { runAction(3); }
void WelcomeWidget::slotMirlaRequestEditor() { runAction(5); }
void WelcomeWidget::slotMirlaRequestCreate() { runAction(6); }
void WelcomeWidget::slotMirlaRequestSharing() { runAction(10); }
void WelcomeWidget::slotMirlaRequestBackupSettings() { runAction(11); }

// The error texts are localised before the search, even when no action matches or the action opens
// a page.
void WelcomeWidget::runAction(int action) {
  const QString caption = localizedString("$$$/LauncherMain/SubLaunchErrorCaption=Error Launching Application");
  const QString organizerError = localizedString(
      "$$$/LauncherWindow/OrgIACerror=There was a problem launching the Organizer. Please re-install Tessarine "
      "Quillory to fix this problem.");
  const QString editorError = localizedString(
      "$$$/LauncherWindow/EdtIACerror=There was a problem launching the Editor. Please re-install Tessarine Quillory "
      "to fix this problem.");

  const Action* found = nullptr;
  // When numbers repeat, the last match wins; each number appears only once in kActions.
  for (const Action& candidate : kActions) {
    if (candidate.number == action) found = &candidate;
  }
  if (found == nullptr) return;
  if (found->target == Target::Page) {
    // The request is a localisable literal, so the locale's address is opened, or the default
    // after "=" when the locale has none.
    openUrl(this, localizedString(found->request), true);
    return;
  }

  QWidget* top = window();
  // The window hides while the launch is handed over, and it comes back only when the launch
  // fails.
  top->hide();
  const QString script = QString::fromLatin1(found->request);
  bool delivered = false;
  try {
    const bool sent = found->target == Target::Organizer ? sendToOrganizer(script) : sendToEditor(script);
    // Both wait, so that the launcher does not end with the request still
    // queued; what is left queued was not delivered, and a send the library
    // refused reached nobody.
    delivered = sent && waitForOutgoingQueue();
  } catch (...) {
    // Any exception from sending or waiting counts as a failed launch and leads to the warning.
    delivered = false;
  }
  if (delivered) {
    top->close();
    // A hidden window's close does not end the event loop by itself.
    QCoreApplication::quit();
    return;
  }
  // The warning has one OK button and names the Organizer or the Editor, depending on the target.
  showMessageBox({BoxIcon::Warning,
                  top,
                  caption,
                  found->target == Target::Organizer ? organizerError : editorError,
                  {localizedString("$$$/KsLoquary/OK=OK")},
                  -1});
  top->show();
}
