#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace SteamVDFParser {

class VdfNode;

// A node's children by key. Keys compare without regard to case; entries keep
// the order in which their keys first came, and assigning to a key that is
// present replaces its node but keeps the entry's place and first spelling.
class VdfChildren {
public:
    struct Entry {
        QString Key;
        // OrdinalUpperHash of Key: lookups compare it before the key itself.
        std::size_t KeyHash;
        std::unique_ptr<VdfNode> Node;
    };

    // From this many entries on, keys are looked up through an index; below,
    // a scan is as quick, and an index per object would cost more than the
    // tree itself in a deeply nested file.
    static constexpr qsizetype IndexedFrom = 16;

    VdfChildren() = default;
    VdfChildren(const VdfChildren&) = delete;
    VdfChildren& operator=(const VdfChildren&) = delete;
    VdfChildren(VdfChildren&&) noexcept = default;
    VdfChildren& operator=(VdfChildren&&) noexcept = default;
    ~VdfChildren() = default;

    // The node under the key, or null.
    const VdfNode* Find(QStringView key) const;
    VdfNode* Find(QStringView key);

    // Enters the node under the key and returns it.
    VdfNode& Set(QString key, std::unique_ptr<VdfNode> node);

    qsizetype size() const noexcept { return static_cast<qsizetype>(m_entries.size()); }
    bool empty() const noexcept { return m_entries.empty(); }
    auto begin() const noexcept { return m_entries.cbegin(); }
    auto end() const noexcept { return m_entries.cend(); }

private:
    friend class VdfNode;

    // The place of the entry whose key equals the given one without regard
    // to case, or -1.
    qsizetype IndexOf(QStringView key, std::size_t hash) const;

    // Makes the index room for one more entry, rebuilding it when it fills.
    void GrowIndex();

    std::vector<Entry> m_entries;
    // Open addressing on KeyHash: the place of an entry, or -1 for a free
    // slot; empty while the object is small. Its size is a power of two, at
    // least twice the number of entries.
    std::vector<qsizetype> m_index;
};

// One node of a key/value tree: a leaf holds its value's text; an object node,
// and the root, hold none and have children instead.
class VdfNode {
public:
    explicit VdfNode(std::optional<QString> value = std::nullopt);
    VdfNode(const VdfNode&) = delete;
    VdfNode& operator=(const VdfNode&) = delete;
    // A file may nest without limit, so the tree is taken down without recursion.
    ~VdfNode();

    std::optional<QString> Value;
    VdfChildren Children;
};

}
