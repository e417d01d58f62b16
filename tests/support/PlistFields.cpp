// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlistFields.h"

#include <cstdlib>

namespace
{

// A null node or a node of another type gives an empty string. The text libplist hands back is a
// copy, which is freed once it has been converted.
QString textOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return QString();
    char *text = nullptr;
    plist_get_string_val(node, &text);
    const QString s = QString::fromUtf8(text);
    std::free(text);
    return s;
}

// Gives null both for a node that is not a dictionary and for a missing key, so every caller needs
// only one type check.
plist_t field(plist_t dict, const char *key)
{
    return dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
}

} // namespace

namespace PlistFields
{

QString string(plist_t dict, const char *key)
{
    return textOf(field(dict, key));
}

QString stringAt(plist_t array, uint32_t index)
{
    return textOf(array && plist_get_node_type(array) == PLIST_ARRAY ? plist_array_get_item(array, index) : nullptr);
}

QByteArray data(plist_t dict, const char *key)
{
    plist_t node = field(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return QByteArray();
    char *bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &bytes, &length);
    // A null buffer gives an empty array, whatever length came back with it.
    const QByteArray value(bytes, bytes ? qsizetype(length) : 0);
    std::free(bytes);
    return value;
}

// Only an unsigned integer node is read; any other type or a missing field leaves the value at 0.
uint64_t number(plist_t dict, const char *key)
{
    plist_t node = field(dict, key);
    uint64_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT)
        plist_get_uint_val(node, &value);
    return value;
}

} // namespace PlistFields
