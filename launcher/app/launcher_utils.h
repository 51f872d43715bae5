// The launcher's small shared services: the folders fixed at start-up, the
// product version and names, the user-interface locale kept in the machine
// registry, loading the locale's dictionary, the alerts, opening web
// addresses, the application-data folders and the main widget.
#pragma once

#include <QString>
#include <string>

class QWidget;

// Folders. The assets and locale folders always end with "/".
void setApplicationFolder(const QString& path);
QString applicationFolder();
void setAssetsFolder(const QString& path);
QString assetsFolder();
QString bitmapsFolder();
void setLocaleFolder(const QString& path);
QString localeFolder();
// <locale folder><ui locale>/<fileName>
QString dictionaryPath(const QString& fileName);

// Versions: "7.0.0.0" and "7.0", with the numbers through the optional
// out-parameters.
QString productVersion(int* major = nullptr, int* minor = nullptr, int* third = nullptr, int* fourth = nullptr);
QString productVersionShort(int* major = nullptr, int* minor = nullptr);

QString applicationLongName();
QString productFolderName();
QString organizerFolderName();
// "Software\Zerin\Tessarine Quillory\7.0\Organizer": the key of the
// machine-wide "Locale" value. The buffer form fills 256 units at most.
std::u16string productRegistryPath();
void productRegistryPath(char16_t (&buffer)[256]);

// The user-interface locale, read from the registry on every call. Always a
// code of the locale table; anything else reads as "en_us", as does every
// English locale.
QString uiLocale();
QString readLocaleFallback();

// Loads the dictionary of the user-interface locale; when it cannot be
// loaded, says so in a built-in box in the locale's language and returns
// false. Start-up goes on either way.
bool loadDictionary();

void showMissingFilesAlert(QWidget* parent);
void showUpdateRequiredAlert(QWidget* parent);

// Hands an http or https address to the desktop's opener. False (with the
// browser error box when asked) for other addresses or when nothing starts.
bool openUrl(QWidget* widget, const QString& url, bool showError);

// The maker's web address, a setting (ZERIN_MAKER_WEB_ADDRESS).
QString makerWebAddress();

// Application data: the common (machine) or per-user folder, created when
// missing; the common one falls back to the per-user one. No trailing "/".
QString appDataFolder(bool common);
// appDataFolder + "/Zerin/Tessarine Quillory[/7.0]/[Organizer/]"
QString productAppDataFolder(bool common, bool withOrganizer, bool withVersion);

void setMainWidget(QWidget* widget);
QWidget* mainWidget();
