// A result document of the welcome movie, such as
// <result><signin>success</signin><user_name>ann</user_name></result>.
// Text that is not XML reads as an empty document.
#pragma once

#include <QDomElement>
#include <QString>

class ResultDocument {
 public:
  explicit ResultDocument(const QString& text);

  // The text of the result's first child element of that name; empty when
  // there is none.
  QString text(const char* name) const;

 private:
  QDomElement result_;
};
