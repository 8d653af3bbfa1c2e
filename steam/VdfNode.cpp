#include "steam/VdfNode.h"

#include "steam/TextRules.h"

namespace SteamVDFParser {

qsizetype VdfChildren::IndexOf(const QString& upperKey) const
{
    if (m_indexByUpperKey) {
        const auto found = m_indexByUpperKey->constFind(upperKey);
        return found == m_indexByUpperKey->cend() ? -1 : *found;
    }
    for (qsizetype i = 0; i < size(); ++i)
        if (m_entries[static_cast<size_t>(i)].UpperKey == upperKey)
            return i;
    return -1;
}

const VdfNode* VdfChildren::Find(QStringView key) const
{
    const qsizetype found = IndexOf(OrdinalUpper(key));
    return found < 0 ? nullptr : m_entries[static_cast<size_t>(found)].Node.get();
}

VdfNode* VdfChildren::Find(QStringView key)
{
    return const_cast<VdfNode*>(std::as_const(*this).Find(key));
}

VdfNode& VdfChildren::Set(const QString& key, std::unique_ptr<VdfNode> node)
{
    VdfNode& entered = *node;
    QString upperKey = OrdinalUpper(key);
    if (const qsizetype found = IndexOf(upperKey); found >= 0) {
        m_entries[static_cast<size_t>(found)].Node = std::move(node);
        return entered;
    }
    if (m_indexByUpperKey) {
        m_indexByUpperKey->insert(upperKey, size());
    } else if (size() + 1 >= IndexedFrom) {
        m_indexByUpperKey = std::make_unique<QHash<QString, qsizetype>>();
        m_indexByUpperKey->reserve(IndexedFrom * 2);
        for (qsizetype i = 0; i < size(); ++i)
            m_indexByUpperKey->insert(m_entries[static_cast<size_t>(i)].UpperKey, i);
        m_indexByUpperKey->insert(upperKey, size());
    }
    m_entries.push_back(Entry { key, std::move(upperKey), std::move(node) });
    return entered;
}

VdfNode::VdfNode(std::optional<QString> value)
    : Value(std::move(value))
{
}

VdfNode::~VdfNode()
{
    // Detach every descendant into one list first; each then dies without children.
    std::vector<std::unique_ptr<VdfNode>> pending;
    for (auto& entry : Children.m_entries)
        pending.push_back(std::move(entry.Node));
    while (!pending.empty()) {
        std::unique_ptr<VdfNode> node = std::move(pending.back());
        pending.pop_back();
        if (node == nullptr)
            continue;
        for (auto& entry : node->Children.m_entries)
            pending.push_back(std::move(entry.Node));
    }
}

}
