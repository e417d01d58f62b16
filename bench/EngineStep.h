// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The floor a read is held against: SQLite alone stepping the rows of the
// same queries over the same file, on one thread, with every column of every
// row read by its type (the text and blob bytes touched), and nothing made of
// them. The connection is opened as the program opens its own, without a
// mutex of its own. A benchmark prints it beside the figure of its own road
// and the ratio of the two.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstdio>
#include <initializer_list>

#include <sqlite3.h>

#include "BenchCommon.h"

namespace bench
{

struct EngineFigure
{
    double seconds = 0;
    double cpu = 0;
    qint64 rows = 0;
};

// Opens path read-only and steps each query to its end; a failure ends the
// program, as the benchmark's figures would mean nothing.
inline EngineFigure engineStep(const QString &path, std::initializer_list<const char *> queries)
{
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s: %s\n", qUtf8Printable(path), db ? sqlite3_errmsg(db) : "no memory");
        std::exit(1);
    }
    EngineFigure figure;
    // Something the compiler cannot leave out, from every value read.
    quint64 touched = 0;
    const double cpu = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    for (const char *sql : queries) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "cannot prepare %s: %s\n", sql, sqlite3_errmsg(db));
            std::exit(1);
        }
        const int columns = sqlite3_column_count(statement);
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            ++figure.rows;
            for (int i = 0; i < columns; ++i) {
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER:
                    touched += quint64(sqlite3_column_int64(statement, i));
                    break;
                case SQLITE_FLOAT:
                    touched += quint64(sqlite3_column_double(statement, i));
                    break;
                case SQLITE_TEXT: {
                    const unsigned char *text = sqlite3_column_text(statement, i);
                    const int bytes = sqlite3_column_bytes(statement, i);
                    touched += quint64(bytes) + (bytes > 0 ? text[bytes - 1] : 0);
                    break;
                }
                case SQLITE_BLOB: {
                    const auto *blob = static_cast<const unsigned char *>(sqlite3_column_blob(statement, i));
                    const int bytes = sqlite3_column_bytes(statement, i);
                    touched += quint64(bytes) + (bytes > 0 ? blob[bytes - 1] : 0);
                    break;
                }
                default:
                    break;
                }
            }
        }
        if (rc != SQLITE_DONE) {
            std::fprintf(stderr, "cannot step %s: %s\n", sql, sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_finalize(statement);
    }
    figure.seconds = clock.nsecsElapsed() / 1e9;
    figure.cpu = cpuSeconds() - cpu;
    sqlite3_close(db);
    if (touched == 1)
        std::printf(" ");
    return figure;
}

// The engine's figure and the ratio of ours to it (ratio names it), wall
// and processor time.
inline void printEngine(const char *label, const char *ratio, const EngineFigure &engine, double ours, double oursCpu)
{
    std::printf("%-35s %7.3f s, cpu %6.3f s  (%lld rows)\n", label, engine.seconds, engine.cpu, qlonglong(engine.rows));
    std::printf("%-35s %7.2f x, cpu %6.2f x\n", ratio, ours / engine.seconds, oursCpu / engine.cpu);
}

} // namespace bench
