// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

// Makes plain text safe to put between HTML tags: "&", "<" and ">" become
// entities and every line end ("\n" or "\r\n") becomes "<br/>".
QString htmlEscape(const QString &text);

// Makes an error's text safe to show as rich text. The program writes its
// errors with "<br/>" line breaks and entities (such as "-&gt;"), but they
// carry names, paths and messages that came from backups, phones and files,
// some escaped where they were put in and some not. Every "<" and ">" that
// is not part of a "<br/>" becomes an entity, so no tag of theirs is
// rendered; an "&" stays as it is, so that a part escaped before is not
// escaped twice. Line ends become "<br/>" as in htmlEscape.
QString errorHtml(const QString &text);
// The same for an exception's UTF-8 text.
QString errorHtml(const std::exception &error);
