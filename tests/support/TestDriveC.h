#pragma once
// Drive C as the tests set it up for the tool.
//
// Elsewhere than on Windows the tool reads the folder CORVANE_DRIVE_C names, so each test makes
// a folder of its own. On Windows the tool reads the system's drive C and nothing else. Under
// Wine that drive belongs to the test run's private prefix, so the tests write the workstation
// configuration there and remove it afterwards (CTest runs the test programs that do so one at a
// time). On a real Windows they must not touch the workstation's own configuration: there the
// drive is empty and the tests skip.
#include <QString>

// True when the program runs under Wine (ntdll exports wine_get_version).
bool RunningUnderWine();

// The drive C a test may write to: standIn where the tool follows CORVANE_DRIVE_C, the system's
// "C:/" under Wine, empty on a real Windows.
QString TestDriveC(const QString& standIn);

// Whether the tool reads drive C from CORVANE_DRIVE_C (every system but Windows).
bool DriveCIsStandIn();

// Removes the workstation configuration folder (…/Microsoft Shared/MSHelp16) that a test wrote
// below the system's drive C; nothing where drive C is a stand-in folder of the test.
void RemoveTestWorkstationConfig();
