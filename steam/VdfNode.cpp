#include "steam/VdfNode.h"

#include "steam/TextRules.h"

namespace SteamVDFParser {

const VdfNode* VdfChildren::Find(QStringView key) const
{
    const auto found = m_indexByUpperKey.constFind(OrdinalUpper(key));
    if (found == m_indexByUpperKey.cend())
        return nullptr;
    return m_entries[static_cast<size_t>(*found)].Node.get();
}

VdfNode* VdfChildren::Find(QStringView key)
{
    return const_cast<VdfNode*>(std::as_const(*this).Find(key));
}

VdfNode& VdfChildren::Set(const QString& key, std::unique_ptr<VdfNode> node)
{
    VdfNode& entered = *node;
    const QString upperKey = OrdinalUpper(key);
    const auto found = m_indexByUpperKey.constFind(upperKey);
    if (found != m_indexByUpperKey.cend()) {
        m_entries[static_cast<size_t>(*found)].Node = std::move(node);
        return entered;
    }
    m_indexByUpperKey.insert(upperKey, static_cast<qsizetype>(m_entries.size()));
    m_entries.push_back(Entry { key, std::move(node) });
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
