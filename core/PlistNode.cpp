// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlistNode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "MessageIdentity.h"
#include "PlistBounds.h"

namespace
{

// A text that holds U+0000 cannot live in a tree: the library keeps texts
// as NUL-terminated strings (its copies stop at the first NUL but keep the
// full length, its getters assert on the difference), so such a text would
// read differently in every path. Parsing refuses it, and so do the makers.
bool holdsNul(const QString &text)
{
    return text.contains(QChar(u'\0'));
}

// Sizes beyond INT_MAX come back as INT_MAX, so arraySize and dictSize never go negative, and
// arrayItem's range check stays sound.
int clampToInt(quint64 value)
{
    return value > quint64(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(value);
}

// Climbs the parent links from node up to the root. It is true when ancestor is node itself or
// holds it at any depth.
bool isAncestorOrSelf(plist_t ancestor, plist_t node)
{
    for (plist_t n = node; n; n = plist_get_parent(n)) {
        if (n == ancestor)
            return true;
    }
    return false;
}

} // namespace

PlistNode::_NodeOwner::_NodeOwner(plist_t node, bool owned)
    : node(node)
    , owned(owned)
{}

// The node is freed only when this holder owns it, is no view (no anchor), and the node is still a
// root. Once inserted, a node's container frees it along with the tree.
PlistNode::_NodeOwner::~_NodeOwner()
{
    // A node that sits in a container belongs to the container.
    if (owned && node && !anchor && !plist_get_parent(node))
        plist_free(node);
}

// A view is alive only while its anchor is alive and the anchor's generation still equals the one
// recorded when the view was taken. Every free or replaced entry at the top owner therefore turns
// earlier views into null without touching their dangling pointers.
plist_t PlistNode::_NodeOwner::live() const
{
    if (!node)
        return nullptr;
    if (anchor && (takenAt != anchor->generation || !anchor->live()))
        return nullptr;
    return node;
}

// Only a free-standing root held directly is freed. Its generation is bumped so every view
// anchored here reads null from then on. A view or a contained node is just let go.
void PlistNode::_NodeOwner::free()
{
    if (node && !anchor && !plist_get_parent(node)) {
        plist_free(node);
        ++generation;
    }
    node = nullptr;
}

PlistNode::PlistNode()
    : PlistNode(nullptr, true)
{}

PlistNode::PlistNode(plist_t node, bool owned)
    : m_owner(QSharedPointer<_NodeOwner>::create(node, owned))
{}

PlistNode::PlistNode(QSharedPointer<_NodeOwner> owner)
    : m_owner(std::move(owner))
{}

plist_t PlistNode::node() const
{
    // Every read goes through live(), so a view whose tree was freed or changed behaves like a
    // null node.
    return m_owner ? m_owner->live() : nullptr;
}

void PlistNode::free()
{
    if (m_owner)
        m_owner->free();
}

bool PlistNode::hasType(plist_type type) const
{
    const plist_t n = node();
    return n && plist_get_node_type(n) == type;
}

bool PlistNode::isBool() const
{
    return hasType(PLIST_BOOLEAN);
}
bool PlistNode::isUInt() const
{
    return hasType(PLIST_UINT);
}
bool PlistNode::isReal() const
{
    return hasType(PLIST_REAL);
}
bool PlistNode::isString() const
{
    return hasType(PLIST_STRING);
}
bool PlistNode::isArray() const
{
    return hasType(PLIST_ARRAY);
}
bool PlistNode::isDict() const
{
    return hasType(PLIST_DICT);
}
bool PlistNode::isDate() const
{
    return hasType(PLIST_DATE);
}
bool PlistNode::isData() const
{
    return hasType(PLIST_DATA);
}
bool PlistNode::isKey() const
{
    return hasType(PLIST_KEY);
}

bool PlistNode::isNull() const
{
    const plist_t n = node();
    // A dead view or an empty holder counts as null, as does a node of type PLIST_NONE.
    return !n || plist_get_node_type(n) == PLIST_NONE;
}

bool PlistNode::toBool() const
{
    if (!isBool())
        return false;
    uint8_t value = 0;
    plist_get_bool_val(node(), &value);
    return value != 0;
}

quint64 PlistNode::toUInt() const
{
    if (!isUInt())
        return 0;
    uint64_t value = 0;
    plist_get_uint_val(node(), &value);
    return value;
}

double PlistNode::toReal() const
{
    if (!isReal())
        return 0.0;
    double value = 0.0;
    plist_get_real_val(node(), &value);
    return value;
}

QString PlistNode::toString() const
{
    if (isString()) {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node(), &length);
        // Only a tree made outside this class could hold a NUL inside the
        // length; reading stops there, never past the library's buffer.
        if (text && length > 0 && length <= quint64(std::numeric_limits<qsizetype>::max())
            && strnlen(text, size_t(length)) == size_t(length))
            return decodePlistText(text, qsizetype(length));
    }
    // A non-string, an empty string, or a text with a NUL inside its length all give a non-null
    // empty QString.
    return QStringLiteral("");
}

QString PlistNode::keyText() const
{
    QString result = QStringLiteral("");
    // Key nodes reach a value only through newKey, which refuses U+0000, so
    // the library's length check on the text holds.
    if (isKey()) {
        char *text = nullptr;
        plist_get_key_val(node(), &text);
        if (text) {
            result = decodePlistText(text, qsizetype(std::strlen(text)));
            std::free(text);
        }
    }
    return result;
}

QByteArray PlistNode::toByteArray() const
{
    // A node that is not data gives a null QByteArray. A data node that reads as empty gives an
    // empty, non-null one.
    if (!isData())
        return {};
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(node(), &length);
    if (!bytes || length == 0 || length > quint64(std::numeric_limits<qsizetype>::max()))
        return QByteArray("", 0);
    return QByteArray(bytes, qsizetype(length));
}

QDateTime PlistNode::toDateTime() const
{
    double secs = 0;
    // The exact double is read from the binary form, not from the int32 getter, so dates outside
    // about 1933 to 2069 survive.
    if (!isDate() || !plistDateSeconds(node(), secs))
        return {};
    // Far beyond any date a list has held (about 300 000 years) there is no
    // date to give.
    if (!std::isfinite(secs) || std::fabs(secs) > 1e13)
        return {};
    // Whole milliseconds, cut toward 2001 as the library cuts microseconds.
    const double whole = std::trunc(secs);
    // The 1e13 bound keeps this product and the epoch shift within qint64. For example, secs =
    // 1.2345678 gives 1000 + 234567 / 1000 = 1234 ms. secs = -0.5 gives whole -0 and -500000 /
    // 1000 = -500 ms, so the sign survives.
    const qint64 msecs = qint64(whole) * 1000 + qint64(std::trunc((secs - whole) * 1e6)) / 1000;
    return QDateTime::fromMSecsSinceEpoch(kAppleEpochOffset * 1000 + msecs);
}

QString PlistNode::toXml() const
{
    if (isNull())
        return QStringLiteral("");
    char *text = nullptr;
    uint32_t length = 0;
    plist_to_xml(node(), &text, &length);
    if (!text)
        return QStringLiteral("");
    // The library reports the text's length, so the conversion takes exactly that many bytes.
    const QString result = QString::fromUtf8(text, qsizetype(length));
    plist_to_xml_free(text);
    return result;
}

QByteArray PlistNode::toBinary() const
{
    if (isNull())
        return QByteArray("", 0);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node(), &bytes, &length);
    if (!bytes)
        return QByteArray("", 0);
    const QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return result;
}

// Follows anchors up to the holder with none. That top holder owns the tree and carries the
// generation all views check.
QSharedPointer<PlistNode::_NodeOwner> PlistNode::treeOwner() const
{
    QSharedPointer<_NodeOwner> owner = m_owner;
    while (owner->anchor)
        owner = owner->anchor;
    return owner;
}

// A view never owns its node. It is anchored at the top holder, not at this one, so freeing or
// changing the tree through any handle reaches it.
PlistNode PlistNode::viewOf(plist_t child) const
{
    if (!child)
        return PlistNode(nullptr, false);
    auto view = QSharedPointer<_NodeOwner>::create(child, false);
    view->anchor = treeOwner();
    view->takenAt = view->anchor->generation;
    return PlistNode(view);
}

int PlistNode::arraySize() const
{
    return isArray() ? clampToInt(plist_array_get_size(node())) : 0;
}

PlistNode PlistNode::arrayItem(int index) const
{
    // Out of range, or called on a non-array, this gives a non-owning null node rather than asking
    // the library.
    if (index < 0 || index >= arraySize())
        return PlistNode(nullptr, false);
    return viewOf(plist_array_get_item(node(), uint32_t(index)));
}

// Decides between moving and copying. Moving is allowed for a root that is no view and is not this
// container or one of its ancestors, since inserting that would form a cycle. Anything else is
// deep-copied, and the copy belongs to the container alone.
plist_t PlistNode::nodeToInsert(const PlistNode &item, bool &takeOver) const
{
    takeOver = false;
    const plist_t n = item.node();
    if (!n)
        return nullptr;
    // Only a tree of its own can change hands; a node inside some tree, or
    // one this container sits in, would end up in two places.
    if (!item.m_owner->anchor && !plist_get_parent(n) && !isAncestorOrSelf(n, node())) {
        takeOver = true;
        return n;
    }
    // The caller's node stays where it was. Later changes to the item do not reach the inserted
    // copy.
    return plist_copy(n);
}

// Must run only after the library has linked the node into the container. From then on the item is
// a view of this tree, so its holder no longer frees the node and it dies with the tree.
void PlistNode::adopt(const PlistNode &item) const
{
    const QSharedPointer<_NodeOwner> top = treeOwner();
    item.m_owner->owned = false;
    item.m_owner->anchor = top;
    item.m_owner->takenAt = top->generation;
}

PlistNode &PlistNode::arrayAppend(const PlistNode &item)
{
    if (!isArray())
        return *this;
    bool takeOver = false;
    const plist_t child = nodeToInsert(item, takeOver);
    if (!child)
        return *this;
    // A non-array receiver, or a null or dead item, leaves everything unchanged. Either way the
    // same object is returned for chaining.
    plist_array_append_item(node(), child);
    if (takeOver)
        adopt(item);
    return *this;
}

int PlistNode::dictSize() const
{
    return isDict() ? clampToInt(plist_dict_get_size(node())) : 0;
}

PlistNode PlistNode::dictItem(const QString &key) const
{
    if (!isDict() || holdsNul(key))
        return PlistNode(nullptr, false);
    return viewOf(plist_dict_get_item(node(), key.toUtf8().constData()));
}

PlistNode &PlistNode::dictSet(const QString &key, const PlistNode &item)
{
    if (!isDict() || holdsNul(key))
        return *this;
    bool takeOver = false;
    const plist_t child = nodeToInsert(item, takeOver);
    if (!child)
        return *this;
    const plist_t dict = node();
    const QByteArray utf8 = key.toUtf8();
    if (plist_dict_get_item(dict, utf8.constData())) {
        // The old entry is freed: every view taken of this tree so far stops
        // seeing its node, and this dictionary starts afresh as a view.
        const QSharedPointer<_NodeOwner> top = treeOwner();
        // Bumping the top generation kills every view of this tree at once, including ones
        // pointing into the entry about to be replaced.
        ++top->generation;
        if (m_owner != top) {
            ++m_owner->generation;
            m_owner->anchor = top;
            // Without re-recording takenAt, this very dictionary would also read null after the
            // bump above. The item adopted below records the new generation too.
            m_owner->takenAt = top->generation;
        }
    }
    plist_dict_set_item(dict, utf8.constData(), child);
    if (takeOver)
        adopt(item);
    return *this;
}

QMap<QString, PlistNode> PlistNode::toMap() const
{
    QMap<QString, PlistNode> map;
    if (!isDict())
        return map;
    // Every key in a tree came through fromData or dictSet, both of which
    // refuse U+0000, so the iterator's key copies are whole.
    const plist_t dict = node();
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (!iter)
        return map;
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!key)
            break;
        // A key paired with no value is skipped. Each value is a deep copy with its own owner, so
        // the map stays valid after the tree changes or is freed.
        if (value)
            map.insert(decodePlistText(key, qsizetype(std::strlen(key))), PlistNode(plist_copy(value), true));
        std::free(key);
    }
    std::free(iter);
    return map;
}

PlistNode PlistNode::copy(bool owned) const
{
    const plist_t n = node();
    // The copy is a new root, even when this node sits inside a container. A null or dead node
    // gives a null node.
    return PlistNode(n ? plist_copy(n) : nullptr, owned);
}

PlistNode PlistNode::makeNull(bool owned)
{
    return PlistNode(nullptr, owned);
}

PlistNode PlistNode::fromBool(bool value, bool owned)
{
    return PlistNode(plist_new_bool(value ? 1 : 0), owned);
}

PlistNode PlistNode::fromUInt(quint64 value, bool owned)
{
    return PlistNode(plist_new_uint(value), owned);
}

PlistNode PlistNode::fromReal(double value, bool owned)
{
    return PlistNode(plist_new_real(value), owned);
}

PlistNode PlistNode::fromByteArray(const QByteArray &value, bool owned)
{
    return PlistNode(plist_new_data(value.constData(), uint64_t(value.size())), owned);
}

PlistNode PlistNode::fromDateTime(const QDateTime &value, bool owned)
{
    if (!value.isValid())
        return PlistNode(nullptr, owned);
    // Milliseconds are dropped. A date more than int32 seconds from 2001 gives a null node, since
    // the library's maker takes only int32 seconds.
    const qint64 secs = value.toSecsSinceEpoch() - kAppleEpochOffset;
    if (secs < std::numeric_limits<int32_t>::min() || secs > std::numeric_limits<int32_t>::max())
        return PlistNode(nullptr, owned);
    return PlistNode(plist_new_date(int32_t(secs), 0), owned);
}

PlistNode PlistNode::fromString(const QString &value, bool owned)
{
    if (holdsNul(value))
        return PlistNode(nullptr, owned);
    return PlistNode(plist_new_string(value.toUtf8().constData()), owned);
}

PlistNode PlistNode::newKey(const QString &value, bool owned)
{
    if (holdsNul(value))
        return PlistNode(nullptr, owned);
    const QByteArray utf8 = value.toUtf8();
    const plist_t key = plist_new_string(utf8.constData());
    // Made as a string, then given the same text as its key value, which turns it into a key node.
    plist_set_key_val(key, utf8.constData());
    return PlistNode(key, owned);
}

PlistNode PlistNode::newArray(bool owned)
{
    return PlistNode(plist_new_array(), owned);
}

PlistNode PlistNode::newDict(bool owned)
{
    return PlistNode(plist_new_dict(), owned);
}

PlistNode PlistNode::fromData(const QByteArray &bytes, bool owned)
{
    // The library takes a uint32 length, so larger input is refused rather than cut short.
    if (quint64(bytes.size()) > std::numeric_limits<uint32_t>::max())
        return PlistNode(nullptr, owned);
    const uint32_t length = uint32_t(bytes.size());
    plist_t root = nullptr;
    // Only the binary magic followed by at least one more byte is parsed as binary. Everything
    // else is tried as XML. Either bound check failing leaves root null, so no parse happens.
    if (bytes.size() >= 9 && bytes.startsWith("bplist00")) {
        if (binaryPlistWithinBounds(bytes))
            plist_from_bin(bytes.constData(), length, &root);
    } else if (xmlPlistWithinBounds(bytes)) {
        plist_from_xml(bytes.constData(), length, &root);
    }
    // The parsed tree is dropped if any text is malformed UTF-8 or any dictionary repeats a key.
    // The result is then a null node.
    if (root && !plistTextsWellFormed(root)) {
        plist_free(root);
        root = nullptr;
    }
    return PlistNode(root, owned);
}
