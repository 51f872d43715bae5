// The floor of the direct-launch hand-off: a program that starts, writes one
// signed message with the editor's script straight into the editor's
// mailslot and ends. It starts nothing and opens no endpoint.
//   bare_datagram_send <target> <script>
// Built a second time as bare_qt_datagram_send, which first creates a Qt
// application object, as every Qt program does before it can do anything:
// the second floor shows how much of the hand-off is the launcher's own.
#include <cstdio>
#include <string>

#ifdef BARE_WITH_QT_APPLICATION
#include <QApplication>
#endif

#include "platform/mailslot.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/ids.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_datagram_send <target> <script>\n");
    return 2;
  }
#ifdef BARE_WITH_QT_APPLICATION
  QApplication app(argc, argv);
#endif
  QvObjects::Message message;
  message.target = argv[1];
  message.sender = "tqllauncher-7.0";
  message.body = argv[2];
  QvObjects::QoString wire;
  if (!message.toString(wire)) return 1;
  const std::string userId = QvObjects::getUserId().c_str();
  return platform::mailslot::write(userId, argv[1], wire.c_str(), static_cast<size_t>(wire.length())) ? 0 : 1;
}
