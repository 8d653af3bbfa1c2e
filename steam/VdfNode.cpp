/*
 * Implements a VDF node's table of children and the node's teardown without recursion. Entries sit
 * in insertion order in a vector, and once there are sixteen of them an open-addressing index of
 * their positions is kept beside them, probed linearly from the key's case-insensitive hash. Set
 * and Find both go through IndexOf, so lookup and replacement agree on which keys are equal.
 */
#include "steam/VdfNode.h"

#include "steam/TextRules.h"

namespace SteamVDFParser {

qsizetype VdfChildren::IndexOf(QStringView key, std::size_t hash) const
{
    // Probing stops at the first free slot; GrowIndex keeps the index at most half full, so a free
    // slot exists and the loop ends.
    if (!m_index.empty()) {
        const std::size_t mask = m_index.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const qsizetype place = m_index[slot];
            if (place < 0)
                return -1;
            const Entry& entry = m_entries[static_cast<size_t>(place)];
            // The stored hash is compared first, so EqualsIgnoreCase runs only on likely matches.
            if (entry.KeyHash == hash && EqualsIgnoreCase(entry.Key, key))
                return place;
        }
    }
    // Only reached while the index is empty, since the probe loop above leaves only by returning;
    // the scan then covers every entry.
    for (qsizetype i = 0; i < size(); ++i) {
        const Entry& entry = m_entries[static_cast<size_t>(i)];
        if (entry.KeyHash == hash && EqualsIgnoreCase(entry.Key, key))
            return i;
    }
    return -1;
}

const VdfNode* VdfChildren::Find(QStringView key) const
{
    const qsizetype found = IndexOf(key, OrdinalUpperHash(key));
    return found < 0 ? nullptr : m_entries[static_cast<size_t>(found)].Node.get();
}

VdfNode* VdfChildren::Find(QStringView key)
{
    return const_cast<VdfNode*>(std::as_const(*this).Find(key));
}

VdfNode& VdfChildren::Set(QString key, std::unique_ptr<VdfNode> node)
{
    // The reference is taken before node is moved away, so it still names the entered node
    // afterwards.
    VdfNode& entered = *node;
    const std::size_t hash = OrdinalUpperHash(key);
    if (const qsizetype found = IndexOf(key, hash); found >= 0) {
        m_entries[static_cast<size_t>(found)].Node = std::move(node);
        return entered;
    }
    m_entries.push_back(Entry { std::move(key), hash, std::move(node) });
    // Once the index exists, every new entry must enter it, or a lookup would miss that entry.
    if (!m_index.empty() || size() >= IndexedFrom)
        GrowIndex();
    return entered;
}

void VdfChildren::GrowIndex()
{
    const std::size_t count = m_entries.size();
    // Puts the entry in the first free slot from the one its hash names.
    const auto place = [this](std::size_t entry) {
        const std::size_t mask = m_index.size() - 1;
        std::size_t slot = m_entries[entry].KeyHash & mask;
        while (m_index[slot] >= 0)
            slot = (slot + 1) & mask;
        m_index[slot] = static_cast<qsizetype>(entry);
    };
    // Example: the sixteenth entry builds an index of 32 slots; the seventeenth finds 34 above 32
    // and rebuilds it with 64.
    if (!m_index.empty() && count * 2 <= m_index.size()) {
        // Room enough: only the newest entry needs a slot.
        place(count - 1);
        return;
    }
    std::size_t slotCount = static_cast<std::size_t>(IndexedFrom) * 2;
    while (slotCount < count * 2)
        slotCount *= 2;
    // A rebuild places every entry afresh, because each slot depends on the mask of the new size.
    m_index.assign(slotCount, -1);
    for (std::size_t entry = 0; entry < count; ++entry)
        place(entry);
}

VdfNode::VdfNode(std::optional<QString> value)
    : Value(std::move(value))
{
}

VdfNode::~VdfNode()
{
    // Detach every descendant into one list first; each then dies with its
    // entries emptied, so that its own destructor has nothing to take down.
    const auto detachChildren = [](VdfNode& node, std::vector<std::unique_ptr<VdfNode>>& into) {
        for (auto& entry : node.Children.m_entries) {
            if (entry.Node != nullptr)
                into.push_back(std::move(entry.Node));
        }
    };
    // A leaf or a childless node has nothing to detach and returns at once.
    if (Children.empty())
        return;
    std::vector<std::unique_ptr<VdfNode>> pending;
    detachChildren(*this, pending);
    // pending works as a stack: each popped node hands its children to it and is then destroyed
    // with empty entries at the end of the pass, so the tree's depth never becomes call depth.
    while (!pending.empty()) {
        std::unique_ptr<VdfNode> node = std::move(pending.back());
        pending.pop_back();
        detachChildren(*node, pending);
    }
}

}
