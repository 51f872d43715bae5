// Reads one movie-to-host call: an XML "invoke" document naming a function
// and holding its typed arguments.
//
//   <invoke name="f" returntype="xml"><arguments>
//     <number>42</number><number>4.5</number><string>x</string><true/>
//   </arguments></invoke>
//
// A number that reads as a base-10 int is typed "int", any other number
// "qreal"; a text that is neither is dropped. Strings are "QString", the
// empty tags true and false "bool". At most nine arguments are kept. The
// arguments are Qt generic arguments pointing into the parser, ready for
// QMetaObject::invokeMethod, so the parser must outlive their use.
#pragma once

#include <QByteArray>
#include <QGenericArgument>
#include <QList>
#include <QString>
#include <QXmlStreamAttributes>

#include <array>

class QtMirlaParser {
 public:
  enum Tag {
    UnknownTag = 0,
    InvokeTag = 1,
    ArgumentsTag = 2,
    NumberTag = 3,
    StringTag = 4,
    FalseTag = 5,
    TrueTag = 12
  };
  static constexpr int MaxArguments = 9;
  static constexpr int ArgumentSlots = 10;

  QtMirlaParser();
  QtMirlaParser(const QtMirlaParser&) = delete;
  QtMirlaParser& operator=(const QtMirlaParser&) = delete;

  // Reads a whole document. True only when the XML reader accepted it whole
  // and no end tag broke the element order; the call may then be dispatched.
  bool parse(const QByteArray& document);

  // The reader's events; each returns false to stop reading.
  bool startDocument();
  bool startElement(const QString& qualifiedName, const QXmlStreamAttributes& attributes);
  bool endElement(const QString& qualifiedName);
  bool characters(const QString& text);

  static int tagId(const QString& qualifiedName);

  bool isValid() const { return valid_; }
  const QString& functionName() const { return functionName_; }
  int argumentCount() const { return argumentCount_; }
  // The typed arguments in document order, at most nine.
  const QList<QGenericArgument>& arguments() const { return arguments_; }
  // Argument i, or an empty generic argument past the end.
  QGenericArgument argument(int index) const;

 private:
  struct ArgumentSlot {
    QString string;
    bool boolean = false;
    int integer = 0;
    double real = 0.0;
  };

  bool isFull() const { return argumentCount_ >= MaxArguments; }
  void append(const char* typeName, const void* value);
  void takeNumber();

  bool valid_ = false;
  QList<int> elementStack_;
  QString text_;
  QList<QGenericArgument> arguments_;
  std::array<ArgumentSlot, ArgumentSlots> slots_;
  int argumentCount_ = 0;
  QString functionName_;
};
