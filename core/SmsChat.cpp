// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmsChat.h"

#include <stdexcept>

namespace
{

// caller names the public function in the error, for the one who misused it.
_MsgChat *makeChat(MsgDataSet &set, qint64 key, const QString &identifier, const QString &service, const char *caller)
{
    MsgDataSet::Data *d = set.data();
    if (!d)
        throw std::logic_error(std::string(caller) + ": null message set");
    // Both hashes are checked before anything is inserted, so a refusal leaves the set unchanged:
    // key 7 held only by a handle gives "makeSmsChat: key 7 is taken" and no chat.
    if (d->chats.contains(key) || d->handles.contains(key))
        throw std::logic_error(QStringLiteral("%1: key %2 is taken").arg(QLatin1String(caller)).arg(key).toStdString());

    auto *chat = new _MsgChat;
    chat->rowid = key;
    chat->guid = QStringLiteral("%1;-;%2").arg(service, identifier);
    chat->style = 45;
    chat->state = 3;
    chat->_last = 0;
    chat->chat_identifier = identifier;
    chat->service_name = service;
    d->chats.insert(key, chat);

    auto *handle = new _MsgHandle;
    handle->rowid = key;
    handle->id = identifier;
    handle->service = service;
    d->handles.insert(key, handle);

    // The member map holds the same handle pointer as d->handles, not a second record.
    chat->handles.insert(identifier, handle);
    return chat;
}

} // namespace

_MsgChat *makeSmsChat(MsgDataSet &set, qint64 key, const QString &address)
{
    _MsgChat *chat = makeChat(set, key, address, QStringLiteral("SMS"), "makeSmsChat");
    // Only the SMS form fills account_login; makeOneToOneChat leaves it as the chat's default.
    chat->account_login = QStringLiteral("E:");
    return chat;
}

_MsgChat *makeOneToOneChat(MsgDataSet &set, qint64 key, const QString &identifier, const QString &service)
{
    // Its own caller name, so an error names this function rather than makeSmsChat.
    return makeChat(set, key, identifier, service, "makeOneToOneChat");
}
