/*
 * Parses the text once and keeps only a root element named "result"; each lookup then reads one of
 * its children.
 */
#include "launcher/welcome/result_document.h"

#include <QDomDocument>

ResultDocument::ResultDocument(const QString& text) {
  QDomDocument document;
  if (document.setContent(text)) result_ = document.firstChildElement(QStringLiteral("result"));
}

QString ResultDocument::text(const char* name) const {
  return result_.firstChildElement(QString::fromLatin1(name)).text();
}
