#pragma once
// ZIP archives written byte by byte, with nothing of our own writer in them: the names, modes
// and sizes a hostile or odd archive from elsewhere may carry, on every platform the tests run.
#include <QByteArray>
#include <QList>

struct HandMadeEntry {
    QByteArray name; // as stored, separators and all
    QByteArray data; // stored, not compressed
    // Unix file type and permissions (0120777 for a symbolic link, whose data is its target);
    // 0 writes the entry as made on MS-DOS, with no Unix mode.
    unsigned unixMode = 0;
};

// Local headers, central directory and end record, no extra fields and no comment: an entry
// takes 30 + 46 + twice its name + its data in bytes, and the archive 22 more.
QByteArray HandMadeZip(const QList<HandMadeEntry>& entries);
