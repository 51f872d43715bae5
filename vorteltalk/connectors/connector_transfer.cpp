// What the registry reports about itself and how its content moves: the
// "/targets" diagnostics branch, the XML export, registering another
// connector's records here, and comparing two connectors.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/files.h"
#include "vorteltalk/base/diagnostics_tree.h"
#include "vorteltalk/connectors/connector_transfer.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/specifier/specifier.h"

namespace QvObjects {
namespace {

// Other applications of the suite, written as the group entries of its
// edition when the database holds none.
const char* const kBuiltInGroupEntries[] = {
    "tessarine/7/tqllauncher-7.0", "tessarine/7/tqlorganizer-7.0", "tessarine/7/tqleditor-7.0",
    "tessarine/7/tqlvideo-7.0",    "tessarine/7/tqlsyncagent-7.0", "tessarine/7/tqlmusewell-7.0",
    "tessarine/7/tqlcatalog-7.0",  "tessarine/7/tqlprinter-7.0",   "tessarine/7/tqlslideshow-7.0",
    "tessarine/7/tqlrecovery-7.0", "tessarine/7/tqlupdater-7.0",
};

// Takes the locks of two connectors in one fixed order (by address), so
// that two transfers between the same pair in opposite directions cannot
// wait for each other.
class PairLock {
 public:
  // The lower address is always locked first; when both pointers are the same connector, its lock
  // is taken only once.
  PairLock(const QoLockable* a, const QoLockable* b) : first_(a < b ? a : b), second_(a < b ? b : a) {
    first_->lock();
    if (second_ != first_) second_->lock();
  }
  ~PairLock() {
    // Unlocks in the reverse order of locking, and skips the second lock when it is the same as
    // the first.
    if (second_ != first_) second_->unlock();
    first_->unlock();
  }
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;

 private:
  const QoLockable* first_;
  const QoLockable* second_;
};

// One line of a diagnostics tree with its text as it stands. Returns the
// position after the line, or null at the end or at a line that does not
// parse.
struct TreeLine {
  QoString raw;
  QoString path;
  QoString label;
};

// Lets parseDiagnosticsLine split the line and keeps the raw text without its newline: for
// "a/b;0;L;v;\n", raw is "a/b;0;L;v;" and the result points just past the "\n".
const char* readTreeLine(const char* text, TreeLine& line) {
  QoString value;
  int flag = 0;
  const char* next = VortelTalkUtils::parseDiagnosticsLine(text, line.path, line.label, value, flag);
  // Cleared first, so a line that fails to parse leaves no text behind from the previous line.
  line.raw = "";
  if (next == nullptr) return nullptr;
  const char* end = next > text && next[-1] == '\n' ? next - 1 : next;
  line.raw.assign(text, static_cast<int>(end - text));
  return next;
}

QoString onOff(bool on) { return QoString(on ? "ON" : "OFF"); }

// Writes a leaf line: path "/t/installed/x", suffix "/path" and label "Path" give
// "/t/installed/x/path;0;Path;<value>;".
void appendLeaf(QoString& out, const QoString& path, const char* suffix, const char* label, const QoString& value) {
  out.append(path).append(suffix).append(";0;").append(label).append(';').append(value).append(";\n");
}

void appendEscaped(QoString& out, const char* text) {
  // Replaces the five XML special characters with entities; a null text appends nothing.
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&apos;"); break;
      default: out.append(*p);
    }
  }
}

void appendDataLine(QoString& out, const char* key, const char* value) {
  out.append(makeXmlDataLine(key, value)).append('\n');
}

// The record's path folder, or empty when it has no "/".
std::string folderOf(const std::string& path) {
  // "/a/b/c.exe" gives "/a/b", while "/x" gives "" because the cut falls at position 0.
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool endsWithBatchExtension(const QoString& path) {
  const int n = path.length();
  if (n < 4) return false;
  const char* tail = path.c_str() + n - 4;
  // Compares the last four characters without regard to case, so both "run.BAT" and "run.bat"
  // match; paths shorter than four characters never match.
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'b' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'a' &&
         std::tolower(static_cast<unsigned char>(tail[3])) == 't';
}

bool liesInFolder(const std::string& path, const std::string& folder) {
  const std::string parent = folderOf(path);
  if (folder.empty() || parent.empty()) return false;
  // Both sides are compared in canonical form, and a failed canonicalisation (an empty result)
  // means false.
  const std::string root = platform::files::canonicalPath(folder);
  const std::string inside = platform::files::canonicalPath(parent);
  if (root.empty() || inside.empty()) return false;
  // The parent must equal the root or continue it with "/", so "/store2" does not count as inside
  // "/store"; a root of "/" holds every absolute parent.
  return inside == root || (inside.size() > root.size() && inside.compare(0, root.size(), root) == 0 &&
                            (root == "/" || inside[root.size()] == '/'));
}

}  // namespace

QoString makeXmlDataLine(const char* key, const char* value) {
  // The key "a<b" with the value "x" gives two tabs followed by <Data key="a&lt;b">x</Data>.
  QoString line("\t\t<Data key=\"");
  appendEscaped(line, key);
  line.append("\">");
  appendEscaped(line, value);
  line.append("</Data>");
  return line;
}

namespace {

// A text's capacity grows by a fixed step, so appending every line of a large
// report to it would copy the whole report again and again. The lines are
// gathered in a small text, a record at a time, and moved into a string that
// grows geometrically; the caller's text takes the report in one append.
class ReportText {
 public:
  QoString& lines() { return lines_; }
  // Moves the gathered lines into the geometric string and empties them; callers flush after each
  // record or entry.
  void flush() {
    report_.append(lines_.c_str(), static_cast<size_t>(lines_.length()));
    lines_ = "";
  }
  void appendTo(QoString& out) {
    // Flushes first, so lines gathered since the last flush are included.
    flush();
    out.append(report_.data(), static_cast<int>(report_.size()));
  }

 private:
  std::string report_;
  QoString lines_;
};

// The context and thread sections of a running application: its own asked
// directly, another's through a probe.
void appendRunningSections(QoString& out, const QoString& branch, const QoString& specifier) {
  // The application's own root path, "/" followed by its specifier; its line is dropped below.
  QoString own("/");
  own.append(specifier);
  const bool isOwn = VortelTalk::getOwnSpecifier() == specifier;

  QoString context;
  if (isOwn) {
    VortelTalkContext* current = VortelTalkContext::get();
    if (current != nullptr) current->getDiagnostics(context, own.c_str());
  } else {
    // Another application is asked through a ping for its context section, and the reply is parsed
    // in the same line format.
    context = VortelTalk::ping(specifier.c_str(), "INFO", 10, "context");
  }
  TreeLine line;
  // Each line is moved under the caller's branch, and reading stops at the first line that fails
  // to parse.
  for (const char* p = readTreeLine(context.c_str(), line); p != nullptr; p = readTreeLine(p, line)) {
    // Drops the section's root line and its Name, Path and Status entries, since the target's own
    // lines already carry the path and the status.
    if (line.path == own || line.label == "Name" || line.label == "Path" || line.label == "Status") continue;
    out.append(branch).append(line.raw).append('\n');
  }

  QoString thread;
  if (isOwn) {
    VortelTalkThread* current = currentThreadObject();
    if (current != nullptr) current->getDiagnostics(thread, own.c_str());
  } else {
    thread = VortelTalk::ping(specifier.c_str(), "INFO", 10, "thread");
  }
  // Thread lines are copied whole, with nothing skipped.
  for (const char* p = readTreeLine(thread.c_str(), line); p != nullptr; p = readTreeLine(p, line)) {
    out.append(branch).append(line.raw).append('\n');
  }
}

// One installed application below "/installed" or "/running"; true when it
// runs.
bool appendTarget(VortelTalkConnector& connector, QoString& lines, const QoString& targets, const Specifier& app) {
  QoString status;
  QoString branch(targets);
  const bool running = app.isRunning();
  // A running application goes below "/running" with its status; any other goes below "/installed"
  // with an empty status.
  if (running) {
    status = app.getStatus();
    branch.append("/running");
  } else {
    branch.append("/installed");
  }
  QoString path(branch);
  path.append('/').append(app);
  // The target's heading line carries the flag 1, as every heading here does; its leaves carry 0.
  lines.append(path).append(";1;").append(app).append(';').append(status).append(";\n");
  QoString groupVersion;
  const QoString group = app.getAppGroup(&groupVersion);
  if (!group.isEmpty()) appendLeaf(lines, path, "/group", "Group", group);
  appendLeaf(lines, path, "/path", "Path", app.getAppPath(nullptr));
  const QoString shown =
      connector.displayName(app.getName().c_str(), app.getVersion().c_str(), app.getLocale().c_str());
  if (!shown.isEmpty()) appendLeaf(lines, path, "/displayname", "Display Name", shown);
  appendLeaf(lines, path, "/authentication", "MsgAuthentication", onOff(connector.messageAuthentication(app.c_str())));
  appendLeaf(lines, path, "/digest", "MsgDigest", onOff(connector.messageDigest(app.c_str())));
  appendLeaf(lines, path, "/qrtk", "QRTK", onOff(connector.supportsQRTK(app.c_str())));
  const QoString bundle = connector.bundleId(app.c_str());
  if (!bundle.isEmpty()) appendLeaf(lines, path, "/bundleid", "BundleID", bundle);
  // An empty status prints "(not running)" and adds no running sections, even for an application
  // that is running but reports no status.
  if (status.isEmpty()) {
    appendLeaf(lines, path, "/status", "Status", QoString("(not running)"));
  } else {
    appendLeaf(lines, path, "/status", "Status", status);
    appendRunningSections(lines, branch, app);
  }
  const QoString exe = connector.exeBasename(app.c_str());
  if (!exe.isEmpty()) {
    // The basename "app" with the extension "exe" is written as "app.exe".
    QoString file(exe);
    file.append('.').append(connector.exeExtension(app.c_str()));
    appendLeaf(lines, path, "/exename", "ExeName", file);
  }
  return running;
}

// "/groups": a heading for each group and version, with its members below.
void appendGroups(ReportText& report, const QoString& targets, const QoVector<QoString>* entries) {
  QoString groups(targets);
  groups.append("/groups");
  QoString& lines = report.lines();
  // A missing or empty group list gives one leaf saying that no groups are defined.
  if (entries == nullptr || entries->count() == 0) {
    lines.append(groups).append(";0;Groups;(no groups defined);\n");
    return;
  }
  // The branch line carries the number of entries.
  lines.append(groups).append(";1;Groups;").appendNumber(static_cast<uint32_t>(entries->count())).append(";\n");
  QoString lastHeading;
  for (int i = 0; i < entries->count(); ++i) {
    // "group/version/member": the heading is the group and its version run
    // together, without their "/".
    const char* entry = entries->at(i)->c_str();
    // For "tessarine/7/tqleditor-7.0" the member is "tqleditor-7.0" and the heading part is
    // "tessarine7"; an entry without "/" has an empty heading part and is all member.
    const char* slash = std::strrchr(entry, '/');
    QoString groupAndVersion;
    const QoString member(slash != nullptr ? slash + 1 : entry);
    for (const char* c = entry; slash != nullptr && c < slash; ++c) {
      if (*c != '/') groupAndVersion.append(*c);
    }
    QoString heading(groups);
    heading.append('/').append(groupAndVersion);
    // A heading is written only when it differs from the previous entry's, so only adjacent
    // entries of one group and version share it; the heading line names its first member.
    if (heading != lastHeading) {
      lines.append(heading).append(";1;").append(groupAndVersion).append(";;").append(member).append(";\n");
      lastHeading = heading;
    }
    lines.append(heading).append('/').append(member).append(";0;").append(member).append(";;\n");
    report.flush();
  }
}

}  // namespace

void VortelTalkConnector::getDiagnostics(QoString& out, const char* base) {
  // The whole report is built under the connector's lock, so the records cannot change between
  // count() and specifierAt().
  ObjectLock lock(this);
  ReportText report;
  QoString& lines = report.lines();
  QoString targets(base != nullptr ? base : "");
  targets.append("/targets");
  const int n = count();
  QoString number;
  number.appendNumber(static_cast<uint32_t>(n));
  lines.append(targets).append(";1;Targets;").append(number).append(";\n");
  lines.append(targets).append("/connector;0;Connector;").append(name()).append(";\n");
  // Installed and Running first appear with 0; their counts are written after the walk as later
  // lines of the same paths.
  lines.append(targets).append("/installed;1;Installed;0;\n");
  lines.append(targets).append("/running;1;Running;0;\n");
  report.flush();

  uint32_t installed = 0;
  uint32_t running = 0;
  for (int i = 0; i < n; ++i) {
    const Specifier app(specifierAt(i).c_str(), false);
    if (appendTarget(*this, lines, targets, app)) ++running;
    else ++installed;
    report.flush();
  }
  lines.append(targets).append("/installed;1;Installed;").appendNumber(installed).append(";\n");
  lines.append(targets).append("/running;1;Running;").appendNumber(running).append(";\n");
  // The groups come last, after the counts.
  appendGroups(report, targets, getGroups());
  // The caller's text grows once, by the whole report.
  report.appendTo(out);
}

void VortelTalkConnector::exportXml(QoString& out, const char* key) {
  out = "";
  // A null or empty key leaves an empty text and builds no document.
  if (key == nullptr || *key == '\0') return;
  ObjectLock lock(this);
  // The document is built aside and handed out only when complete.
  QoString doc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n");
  // The key "groups" exports the group entries; any other key is taken as the specifier of one
  // record.
  const bool written = std::strcmp(key, "groups") == 0 ? appendGroupsXml(doc) : appendRecordXml(doc, key);
  // On failure out stays empty rather than holding a partial document.
  if (!written) return;
  doc.append("</Configuration>\n");
  out = doc;
}

bool VortelTalkConnector::appendGroupsXml(QoString& doc) {
  // The zerinCode attribute is the key prefix followed by "groups".
  QoString code(keyPrefix_);
  code.append("groups");
  doc.append("\t<Other zerinCode=\"");
  appendEscaped(doc, code.c_str());
  doc.append("\">\n");
  QoVector<QoString>* groups = getGroups();
  // The opening element is already in doc at this point, but exportXml throws doc away when this
  // returns false.
  if (groups == nullptr) return false;
  const int entries = groups->count();
  // With no entries the built-in list is written instead, so the exported group section is never
  // empty.
  const int lines =
      entries > 0 ? entries : static_cast<int>(sizeof kBuiltInGroupEntries / sizeof *kBuiltInGroupEntries);
  for (int i = 0; i < lines; ++i) {
    char number[32];
    // Keys count from zero with at least three digits: Group000, Group001, and so on; an index of
    // 1000 gives "Group1000".
    std::snprintf(number, sizeof number, "Group%03d", i);
    // Every value starts with the groups prefix.
    QoString value(groupsPrefix_);
    if (entries == 0) {
      value.append(kBuiltInGroupEntries[i]);
    } else {
      // Only the specifier part is a specifier; it goes without locale and
      // instance.
      QoString group;
      QoString version;
      QoString part;
      const char* entry = groups->at(i)->c_str();
      if (splitGroupEntry(entry, group, version, part)) {
        Specifier specifier(part.c_str(), false);
        if (!specifier.isEmpty()) {
          specifier.setLocale("");
          specifier.setInstance("");
          part = specifier;
        }
        value.append(group).append('/').append(version).append('/').append(part);
      } else {
        // An entry that splitGroupEntry does not accept is written as it stands.
        value.append(entry);
      }
    }
    appendDataLine(doc, number, value.c_str());
  }
  doc.append("\t</Other>\n");
  return true;
}

bool VortelTalkConnector::appendRecordXml(QoString& doc, const char* specifier) {
  VTConnectorAppInfoList* list = getList();
  VTConnectorAppInfo record;
  // An unknown specifier or a missing list gives false, so exportXml leaves an empty text.
  if (list == nullptr || !list->findCopy(specifier, record)) return false;
  // The code, the key prefix followed by the specifier, is written both as the Payload data and as
  // the zerinCode attribute.
  QoString code(keyPrefix_);
  code.append(record.specifier);
  doc.append("\t<Payload>\n");
  appendDataLine(doc, "VortelTalkCode", code.c_str());
  doc.append("\t</Payload>\n\n");
  doc.append("\t<Other zerinCode=\"");
  appendEscaped(doc, code.c_str());
  doc.append("\">\n");
  // Writes one Data line under the key name this connector uses for that field.
  const auto line = [this, &doc](Key key, const char* value) { appendDataLine(doc, keys_[key].c_str(), value); };
  // The specifier is always written; every other field appears only when it is non-empty or
  // differs from the value tested here: version 1.0, multiple instances, shell tool and QRTK
  // false, authentication and digest true.
  line(kSpecifier, record.specifier.c_str());
  if (!record.windowClassName.isEmpty()) line(kWindowClassName, record.windowClassName.c_str());
  if (!record.bundleIdentifier.isEmpty()) line(kBundleIdentifier, record.bundleIdentifier.c_str());
  if (!record.displayName.isEmpty()) line(kDisplayName, record.displayName.c_str());
  if (record.vortelTalkVersion != 1.0) {
    QoString version;
    version.appendDouble(record.vortelTalkVersion);
    line(kVortelTalkVersion, version.c_str());
  }
  if (record.allowMultipleInstances) line(kAllowMultipleInstances, "true");
  if (record.isShellTool) line(kIsShellTool, "true");
  if (!record.messageAuthentication) line(kMessageAuthentication, "false");
  if (!record.messageDigest) line(kMessageDigest, "false");
  if (record.supportsQRTK) line(kSupportsQRTK, "true");
  if (!record.executableBasename.isEmpty()) {
    line(kExecutableBasename, record.executableBasename.c_str());
    // An extension is written only together with a basename.
    if (!record.executableExtension.isEmpty()) line(kExecutableExtensionWin, record.executableExtension.c_str());
  }
  // A dictionary named "none" is treated like an empty one.
  if (!record.vxmDictionary.isEmpty() && record.vxmDictionary != "none")
    line(kVXMDictionary, record.vxmDictionary.c_str());
  if (!record.developerInstallPath.isEmpty()) line(kDeveloperInstallPath, record.developerInstallPath.c_str());
  if (!record.redirectTo.isEmpty()) line(kRedirectTo, record.redirectTo.c_str());
  doc.append("\t</Other>\n");
  return true;
}

bool VortelTalkConnector::importFrom(VortelTalkConnector* other) {
  if (other == nullptr) return false;
  // Both connectors stay locked for the whole transfer, in address order.
  const PairLock locks(this, other);
  // A connector with the same name as this one is refused, and so is a connector without a list.
  if (getList() == nullptr || name() == other->name()) return false;
  VTConnectorAppInfoList* theirs = other->getList();
  if (theirs == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < theirs->count(); ++i) {
    VTConnectorAppInfo record;
    // A record that cannot be copied is skipped without counting as a failure; a specifier already
    // present here is skipped too, so existing records are never replaced.
    if (!theirs->copyAt(i, record)) continue;
    if (hasAppInfo(record.specifier.c_str())) continue;
    // A failed registration turns the result false, but the walk goes on.
    if (!registerApp(record)) ok = false;
  }
  const auto addEntry = [this](const char* specifier, const char* group, const char* groupVersion) {
    return addGroupEntry(specifier, group, groupVersion);
  };
  // Each group entry of the other connector is offered to addGroupEntry; a failure there also
  // turns the result false, and the records already registered stay.
  if (!changeEachGroupEntry(other->getGroups(), addEntry)) ok = false;
  return ok;
}

bool VortelTalkConnector::writeShellToolBatch(VTConnectorAppInfo& record) {
  // The batch file lies beside the tool. The tool's path may come from
  // another connector's data, so a file is written only inside this
  // connector's own store, never over an existing file, and never for a
  // tool that is itself a batch file (it would call itself).
  const QoString folder = ownStoreFolder();
  // Without an own store folder nothing is written.
  if (folder.isEmpty() || endsWithBatchExtension(record.path)) return false;
  QoString batch(record.path);
  const int n = batch.length();
  // A three-letter extension is replaced: "/s/tool.exe" becomes "/s/tool.BAT". Any other ending
  // gets ".BAT" added, so "/s/x.json" becomes "/s/x.json.BAT".
  if (n > 4 && batch.c_str()[n - 4] == '.') {
    batch.truncate(n - 3);
    batch.append("BAT");
  } else {
    batch.append(".BAT");
  }
  if (!liesInFolder(batch.c_str(), folder.c_str())) return false;
  // The batch passes up to nine arguments on to the tool; the leading "@" keeps the command from
  // being echoed.
  std::string line("@");
  line += record.path.c_str();
  line += " %1 %2 %3 %4 %5 %6 %7 %8 %9\n";
  if (!platform::files::createNewFile(batch.c_str(), line)) return false;
  // The record points at the batch only after the file has been written.
  record.path = batch;
  return true;
}

bool VortelTalkConnector::registerApp(const VTConnectorAppInfo& given) {
  // A record needs both a specifier and a path.
  if (given.specifier.isEmpty() || given.path.isEmpty()) return false;
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  if (list == nullptr) return false;
  VTConnectorAppInfo record(given);
  VTConnectorAppInfo found;
  if (list->findCopy(record.specifier.c_str(), found)) {
    // The same specifier with the same path is a duplicate and gives false; with another path the
    // old record is removed first, and a failed removal stops here.
    if (found.path == record.path) return false;
    if (!removeApp(record.specifier.c_str(), record.displayName.c_str())) return false;
  }
  // The result of the batch step is ignored, so a shell tool without a batch file is registered
  // with its own path.
  if (record.isShellTool) writeShellToolBatch(record);
  // A missing display name becomes the file name without its last extension: "/a/b/tool.exe" gives
  // "tool"; a path without "/" leaves the name empty.
  if (record.displayName.isEmpty()) {
    const char* slash = std::strrchr(record.path.c_str(), '/');
    if (slash != nullptr) {
      QoString shown(slash + 1);
      const char* dot = std::strrchr(shown.c_str(), '.');
      if (dot != nullptr) shown.truncate(static_cast<int>(dot - shown.c_str()));
      record.displayName = shown;
    }
  }
  const bool stored = storeAppInfo(record);
  if (stored) {
    // removeApp may have cleared the cache.
    list = getList();
    // When the cached list does not take the record, the cache is dropped rather than left without
    // the stored record.
    if (list == nullptr || !list->addIfAbsent(new VTConnectorAppInfo(record))) clearCache();
  }
  return stored;
}

bool VortelTalkConnector::compareWith(VortelTalkConnector* other, bool walkLarger) {
  if (other == nullptr) return false;
  const PairLock locks(this, other);
  // Both lists are loaded first; the other connector's loaded_ flag then decides whether anything
  // can be compared.
  getList();
  other->getList();
  if (!other->loaded_) return false;
  bool ok = true;
  // fail() records the difference and tells whether to stop: equals stops at the first difference,
  // while validate goes on and answers false at the end.
  const auto fail = [&ok, walkLarger]() {
    ok = false;
    return !walkLarger;  // true: stop at the first difference
  };
  if (owner_ != other->owner_ || keyPrefix_ != other->keyPrefix_ || groupsPrefix_ != other->groupsPrefix_) {
    if (fail()) return false;
  }
  // Compares each key name from kGroup through kRedirectTo, in the order of the enum.
  for (int i = kGroup; i <= kRedirectTo; ++i) {
    if (keys_[i] != other->keys_[i] && fail()) return false;
  }
  // Either both connectors have a list or neither does; the same holds for the groups.
  if ((list_ == nullptr) != (other->list_ == nullptr) && fail()) return false;
  if ((groups_ == nullptr) != (other->groups_ == nullptr) && fail()) return false;
  const int ourEntries = groups_ != nullptr ? groups_->count() : 0;
  const int theirEntries = other->groups_ != nullptr ? other->groups_->count() : 0;
  const int ourRecords = list_ != nullptr ? list_->count() : 0;
  const int theirRecords = other->list_ != nullptr ? other->list_->count() : 0;
  if (ourEntries != theirEntries && fail()) return false;
  if (ourRecords != theirRecords && fail()) return false;

  const auto hasEntry = [](QoVector<QoString>* groups, const QoString& entry) {
    for (int i = 0; groups != nullptr && i < groups->count(); ++i) {
      if (*groups->at(i) == entry) return true;
    }
    return false;
  };
  VortelTalkConnector* walked = this;
  VortelTalkConnector* looked = other;
  // With walkLarger the side with more entries is walked, so that entries missing from the smaller
  // side are found; otherwise this side is walked.
  if (walkLarger && theirEntries > ourEntries) std::swap(walked, looked);
  for (int i = 0; walked->groups_ != nullptr && i < walked->groups_->count(); ++i) {
    if (!hasEntry(looked->groups_, *walked->groups_->at(i)) && fail()) return false;
  }
  walked = this;
  looked = other;
  if (walkLarger && theirRecords > ourRecords) std::swap(walked, looked);
  for (int i = 0; walked->list_ != nullptr && i < walked->list_->count(); ++i) {
    VTConnectorAppInfo mine;
    VTConnectorAppInfo theirs;
    // A record that cannot be copied is skipped.
    if (!walked->list_->copyAt(i, mine)) continue;
    const bool found = looked->list_ != nullptr && looked->list_->findCopy(mine.specifier.c_str(), theirs);
    // Each walked record must exist on the other side under the same specifier and be equal to it
    // there.
    if ((!found || !mine.equals(theirs)) && fail()) return false;
  }
  return ok;
}

// True only when everything matches; the comparison stops at the first difference.
bool VortelTalkConnector::equals(VortelTalkConnector* other) { return compareWith(other, false); }

// The same comparison, walking past every difference before it answers.
bool VortelTalkConnector::validate(VortelTalkConnector* other) { return compareWith(other, true); }

}  // namespace QvObjects
