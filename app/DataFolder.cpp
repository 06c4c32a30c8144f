#include "DataFolder.h"

#include "BurnConfig.h"
#include "StrUtil.h"
#include "TextTables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifdef Q_OS_LINUX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

QString FromLocal(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), qsizetype(s.size()));
}

std::string ToLocal(const QString& s) {
    const QByteArray b = QDir::toNativeSeparators(s).toLocal8Bit();
    return std::string(b.constData(), size_t(b.size()));
}

// Asked by writing, not by the permission bits: those say nothing of Windows' access lists,
// read-only mounts or a full disk.
bool CanCreateFileIn(const QString& dir) {
    QTemporaryFile probe(dir + QStringLiteral("/.telvanor-probe-XXXXXX"));
    return probe.open();
}

// An installed program shares its prefix with its documentation: the folder is the system's,
// even for a user (root) who could write to it.
bool IsInstalledLayout(const QString& dir) {
    return QFileInfo(dir).fileName() == QLatin1String("bin") &&
           QFileInfo::exists(dir + QStringLiteral("/../share/doc/telvanor"));
}

// Qt's application data location for "telvanor", whichever program asks (the window and the
// command line share it). It rests on the home folder; without HOME (a service, a cron job, env -i)
// Qt takes the root folder for it, and the data folder would become //.local/share/telvanor, made by
// whoever may write there. The password database's home folder stands in then; with none there the
// answer is empty and homeless is set.
QString UserDataLocation(bool& homeless) {
    homeless = false;
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsEmpty("HOME") && !QDir::isAbsolutePath(qEnvironmentVariable("XDG_DATA_HOME"))) {
        const passwd* user = getpwuid(getuid());
        const QString home = user && user->pw_dir ? QString::fromLocal8Bit(user->pw_dir) : QString();
        if (QDir::isAbsolutePath(home) && !QDir(home).isRoot() && QFileInfo(home).isDir())
            return QDir::cleanPath(home) + QStringLiteral("/.local/share/telvanor");
        homeless = true;
        return QString();
    }
#endif
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("telvanor"));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setApplicationName(name);
    return data;
}

} // namespace

tagDataFolder ChooseDataFolder(const std::string& programDir, bool programDirUsable,
                               const std::string& userDataDir) {
    if (programDirUsable || userDataDir.empty())
        return {programDir, false, false, programDir};
    return {userDataDir, true, false, programDir};
}

tagDataFolder ResolveDataFolder(const std::string& programDir) {
    const QString dir = FromLocal(programDir);
    const bool usable = !IsInstalledLayout(dir) && CanCreateFileIn(dir);
    std::string userDataDir;
    if (!usable) {
        bool homeless = false;
        const QString data = UserDataLocation(homeless);
        if (homeless)
            return {std::string(), false, true, programDir};
        if (!data.isEmpty() && QDir().mkpath(data))
            userDataDir = ToLocal(data);
    }
    return ChooseDataFolder(programDir, usable, userDataDir);
}

std::string ProgramFolder() {
    // Qt's answer needs its application object; /proc/self/exe serves before there is one.
    if (QCoreApplication::instance())
        return ModuleDirFromProgramPath(ToLocal(QCoreApplication::applicationFilePath()));
#ifdef Q_OS_LINUX
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        return ModuleDirFromProgramPath(path);
    }
#endif
    return ".";
}

tagDataFolder FindDataFolder(const std::optional<std::string>& dirOption) {
    const std::string programDir = ProgramFolder();
    if (!dirOption)
        return ResolveDataFolder(programDir);
    const QString given = FromLocal(*dirOption);
    return {ToLocal(QDir(given).absolutePath()), false, false, programDir};
}

std::string DataFolderProblem(const tagDataFolder& folder) {
    return tv::FormatRuntime(Txt(strNoDataFolder), folder.strProgramDir.c_str());
}

std::string DataFolderNotice(const tagDataFolder& folder) {
    if (!folder.bDiverted)
        return std::string();
    return tv::FormatRuntime(Txt(strDataFolderUsed), folder.strProgramDir.c_str(), folder.strDir.c_str());
}
