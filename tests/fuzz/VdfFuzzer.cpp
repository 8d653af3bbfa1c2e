// The key/value text parser: any text gives a tree or a VdfFormatError, and in
// a tree every key finds its own node, in its own spelling and upper-cased,
// and no two keys of one object are the same without regard to case.
#include "FuzzSupport.h"

#include "steam/SteamFailure.h"
#include "steam/TextRules.h"
#include "steam/VdfNode.h"
#include "steam/VdfParser.h"

#include <string>
#include <vector>

namespace {

void RequireKeysFindTheirNodes(const SteamVDFParser::VdfNode& root)
{
    std::vector<const SteamVDFParser::VdfNode*> pending { &root };
    // OrdinalUpper of each key, built unit by unit in one buffer that every key reuses.
    std::u16string upper;
    while (!pending.empty()) {
        const SteamVDFParser::VdfNode* node = pending.back();
        pending.pop_back();
        for (const auto& entry : node->Children) {
            FUZZ_REQUIRE(node->Children.Find(entry.Key) == entry.Node.get());
            upper.clear();
            SteamVDFParser::OrdinalUpperUnits units(entry.Key);
            for (char16_t unit = 0; units.Next(unit);)
                upper.push_back(unit);
            FUZZ_REQUIRE(node->Children.Find(upper) == entry.Node.get());
            pending.push_back(entry.Node.get());
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // libFuzzer's own copy of the input is exactly as long as the input, so
    // the decoder reads it in place and a read past its end is still caught.
    const QString text = SteamVDFParser::DecodeFileText(QByteArrayView(data, qsizetype(size)));
    FUZZ_REQUIRE(!ZEMClient::Fuzz::HasUnpairedSurrogate(text));
    try {
        const std::unique_ptr<SteamVDFParser::VdfNode> tree = SteamVDFParser::VdfParser::Parse(text);
        FUZZ_REQUIRE(tree != nullptr);
        RequireKeysFindTheirNodes(*tree);
    } catch (const SteamVDFParser::VdfFormatError& e) {
        FUZZ_REQUIRE(!e.Message().isEmpty());
    }
    return 0;
}
