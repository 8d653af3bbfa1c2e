#pragma once

#include <QHash>
#include <QString>
#include <QStringView>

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
        std::unique_ptr<VdfNode> Node;
    };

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
    VdfNode& Set(const QString& key, std::unique_ptr<VdfNode> node);

    qsizetype size() const noexcept { return static_cast<qsizetype>(m_entries.size()); }
    bool empty() const noexcept { return m_entries.empty(); }
    auto begin() const noexcept { return m_entries.cbegin(); }
    auto end() const noexcept { return m_entries.cend(); }

private:
    friend class VdfNode;

    std::vector<Entry> m_entries;
    QHash<QString, qsizetype> m_indexByUpperKey;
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
