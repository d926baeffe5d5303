#pragma once
// The real window started as the user starts it (offscreen), in a temporary folder of its own.
#include "DataCMN.h"
#include "MAIN000.h"
#include "ScriptedDialogs.h"
#include "TsData.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

// The tool folder holds the tool's own file and an empty ZIPFiles; drive C and the user's
// configuration folder lie in the temporary folder, and boxes are answered by script. Each test
// writes the workstation configuration and the store it wants, then calls start(). Start-up
// reads drive C, so where that would be the workstation's own the test is skipped.
class StartedWindow : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    QString store() const { return m_dir.filePath(QStringLiteral("store")); }
    QString driveC() const;

    // Creates the window and the two modules in the order the program does, shows the window,
    // which runs start-up, and makes it the active window; a fatal failure when start-up does
    // not run.
    void start();

    // A key as the user presses it: to the widget with the focus, else to the window.
    void press(Qt::Key key);

    QTemporaryDir m_dir;
    QString m_tool; // ends in '/'
    ScopedScriptedDialogs m_boxes;
    std::unique_ptr<TfrmMAIN000> m_window;
    std::unique_ptr<TsData> m_resources;
    std::unique_ptr<TcData> m_database;
};
