/*
 * Tells the tests where drive C is and whether they may write to it. Off Windows it is the folder
 * the caller gives, under Wine it is the prefix's C:/, and on a real Windows it is empty.
 * RemoveTestWorkstationConfig clears the written configuration only in the Wine case.
 */
#include "TestDriveC.h"

#include <QDir>

#ifdef _WIN32
#include <windows.h>
#endif

bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

bool DriveCIsStandIn() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

QString TestDriveC(const QString& standIn) {
    if (DriveCIsStandIn())
        return standIn;
    return RunningUnderWine() ? QStringLiteral("C:/") : QString();
}

void RemoveTestWorkstationConfig() {
    if (DriveCIsStandIn() || !RunningUnderWine())
        return;
    // Both Program Files roots are cleared, because the configuration may have been written below
    // either one.
    for (const char* base : {"C:/Program Files (x86)", "C:/Program Files"})
        QDir(QString::fromLatin1(base) +
             QStringLiteral("/Common Files/Microsoft Shared/MSHelp16"))
            .removeRecursively();
}
