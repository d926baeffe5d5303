#include "WorkstationConfig.h"

#include "DataSYS.h"
#include "PathUtil.h"
#include "platform/DirSearch.h"
#include "platform/IniFile.h"

#include <QDir>

namespace {

const QString kProgramFiles = QStringLiteral("Program Files");
const QString kProgramFilesX86 = QStringLiteral("Program Files (x86)");
const QString kSharedFolder = QStringLiteral("Common Files/Microsoft Shared");
const QString kConfigFolder = QStringLiteral("MSHelp16");
const QString kConfigFile = QStringLiteral("MSHelp16.cnf");

QString Join(const QString& folder, const QString& name) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

bool FolderExists(const QString& folder) {
    return platform::DirectoryExists(ToFsPath(folder));
}

// The program-files folder the suite installs below: "(x86)" wins whenever it exists.
QString ProgramFilesBase() {
    const QString drive = DriveCFolder();
    QString base;
    if (FolderExists(Join(drive, kProgramFiles)))
        base = Join(drive, kProgramFiles);
    if (FolderExists(Join(drive, kProgramFilesX86)))
        base = Join(drive, kProgramFilesX86);
    return base;
}

QString Setting(const platform::IniFile& ini, const char* section, const char* key) {
    return QString::fromStdString(ini.Get(section, key, {}));
}

// "1", "yes", "true" or "on" in any case; anything else, or nothing, is false.
bool IsTrueSetting(const QString& value) {
    const QString v = TrimControl(value).toLower();
    return v == QLatin1String("1") || v == QLatin1String("yes") || v == QLatin1String("true") ||
           v == QLatin1String("on");
}

// "0", "no", "false" or "off" in any case.
bool IsFalseSetting(const QString& value) {
    const QString v = TrimControl(value).toLower();
    return v == QLatin1String("0") || v == QLatin1String("no") || v == QLatin1String("false") ||
           v == QLatin1String("off");
}

QStringList g_notices;

// A key that guards what may be released or what crosses the network fails closed: a value
// that is none of the on and off words ("Y", "2", a typo, or "1 ; signed builds only", since
// the profile rules keep a comment in the value) reads as on rather than dropping the guard
// unseen, and a notice says so. Only an empty value, or none, leaves it off.
bool ReadGuardKey(const char* key, const QString& value, const QString& meaning) {
    if (TrimControl(value).isEmpty() || IsFalseSetting(value))
        return false;
    if (IsTrueSetting(value))
        return true;
    g_notices << QStringLiteral("%1=\"%2\" is not a known value, so it reads as on: %3.")
                     .arg(QLatin1String(key), value, meaning);
    return true;
}

} // namespace

QString DriveCFolder() {
#ifdef _WIN32
    return QStringLiteral("C:\\");
#else
    const QString drive = qEnvironmentVariable("CORVANE_DRIVE_C");
    if (!drive.isEmpty())
        return drive;
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        prefix = Join(qEnvironmentVariable("HOME"), QStringLiteral(".wine"));
    return Join(prefix, QStringLiteral("drive_c"));
#endif
}

bool ReadWorkstationConfig() {
    g_notices.clear();
    const QString base = ProgramFilesBase();
    if (TrimControl(base).isEmpty())
        return false;
    const QString shared = Join(base, kSharedFolder);
    if (!FolderExists(shared))
        return false;
    const QString folder = Join(shared, kConfigFolder);
    if (!FolderExists(folder))
        return false;
    const QString file = Join(folder, kConfigFile);
    if (!platform::FileExists(ToFsPath(file)))
        return false;

    const platform::IniFile ini = platform::IniFile::FromFile(ToFsPath(file));
    sCommonHost = Setting(ini, "Common", "Host");
    sCommonUser = Setting(ini, "Common", "User");
    sCommonPswd = Setting(ini, "Common", "Pswd");
    sCommonDBName = Setting(ini, "Common", "DBName");
    const QString connector = Setting(ini, "Till", "Connector");
    // A blank connector leaves the earlier choice; a real one is kept exactly as written.
    if (!TrimControl(connector).isEmpty())
        sCommonConnector = connector;
    // Both optional: a workstation without them packs and uploads as before.
    sTrustBundle = TrimControl(Setting(ini, "Signatures", "TrustBundle"));
    sRequireSigned = ReadGuardKey("RequireSigned", Setting(ini, "Signatures", "RequireSigned"),
                                  QStringLiteral("signed programs are required"));
    // Both optional: without them every connection is encrypted wherever the server can, and
    // the certificate is trusted as it comes.
    sRequireEncryption =
        ReadGuardKey("RequireEncryption", Setting(ini, "Encryption", "RequireEncryption"),
                     QStringLiteral("a server that cannot encrypt the connection is refused"));
    sTrustedRoots = TrimControl(Setting(ini, "Encryption", "TrustedRoots"));
    return true;
}

QStringList WorkstationConfigNotices() {
    return g_notices;
}

QString WorkstationConfigLocation() {
    QString base = ProgramFilesBase();
    if (base.isEmpty())
        base = Join(DriveCFolder(), kProgramFilesX86);
    return QDir::toNativeSeparators(
        Join(Join(Join(base, kSharedFolder), kConfigFolder), kConfigFile));
}
