/*
 * Checks AES-GCM sealing and Base64 decoding. Wycheproof vector files are read from the test data
 * directory and their hex fields are decoded. Each vector then goes both to AesGcm::Seal and to
 * the test service's OpenAesGcm, so the client's sealing and the service's opening are held to the
 * same vectors. Further tests pin the refusal of other nonce lengths and key sizes, the freshness
 * of nonces, and the Base64 alphabet rules.
 */
#include "service/AesGcm.h"
#include "service/Base64.h"

#include "ZemTestService.h"

#include <QSet>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace ZEMClient::Tests {
namespace {

    nlohmann::json Load(const char* name)
    {
        std::ifstream in(std::string(ZEM_TESTDATA_DIR) + "/wycheproof-aes-gcm/" + name);
        // Throwing instead of returning empty JSON makes a missing file fail the test rather than
        // pass with no vectors.
        if (!in)
            throw std::runtime_error(std::string("missing test data ") + name);
        return nlohmann::json::parse(in);
    }

    QByteArray Hex(const nlohmann::json& value)
    {
        return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
    }

    // The project's parameter set: 256-bit key, 96-bit nonce, 128-bit tag.
    TEST(SealingTest, MatchesEveryVectorOfItsParameterSet)
    {
        const auto vectors = Load("aes_gcm_256_iv96_tag128.json");
        int valid = 0;
        int invalid = 0;
        for (const auto& group : vectors["testGroups"]) {
            // These assertions stop the test if the file holds any group outside the 256/96/128
            // set.
            ASSERT_EQ(group["keySize"], 256);
            ASSERT_EQ(group["ivSize"], 96);
            ASSERT_EQ(group["tagSize"], 128);
            for (const auto& test : group["tests"]) {
                SCOPED_TRACE("tcId " + std::to_string(test["tcId"].get<int>()));
                const QByteArray key = Hex(test["key"]);
                const QByteArray iv = Hex(test["iv"]);
                const QByteArray aad = Hex(test["aad"]);
                const QByteArray msg = Hex(test["msg"]);
                const QByteArray ct = Hex(test["ct"]);
                const QByteArray tag = Hex(test["tag"]);
                // Opening is tried for every vector, valid or not; the invalid branch expects
                // nullopt.
                const auto opened
                    = ZemTest::OpenAesGcm(key.toStdString(), iv.toStdString(), ct.toStdString(), tag.toStdString(), aad.toStdString());
                if (test["result"] == "valid") {
                    ++valid;
                    // Only valid vectors are sealed; the same key, nonce, message and aad must
                    // reproduce the expected ciphertext and tag exactly.
                    const AesGcm::Sealed sealed = AesGcm::Seal(key, iv, msg, aad);
                    EXPECT_EQ(sealed.Ciphertext.toHex(), ct.toHex());
                    EXPECT_EQ(sealed.Tag.toHex(), tag.toHex());
                    // The test service, which checks every request, opens it too.
                    EXPECT_EQ(opened, msg.toStdString());
                } else {
                    ++invalid;
                    EXPECT_EQ(opened, std::nullopt);
                }
            }
        }
        // The counts pin the vector file itself, so a swapped or truncated file fails here even if
        // every vector passed.
        EXPECT_EQ(valid, 39);
        EXPECT_EQ(invalid, 27);
    }

    // The rest of the 256-bit-key vectors use other nonce lengths; sealing
    // refuses every one of them before computing anything.
    TEST(SealingTest, RefusesEveryNonceThatIsNotTwelveBytes)
    {
        const auto vectors = Load("aes_gcm_test.json");
        int refused = 0;
        for (const auto& group : vectors["testGroups"]) {
            // Groups with another key size, or with the 96-bit nonce, are skipped; every vector
            // left must be refused, including those the file marks valid.
            if (group["keySize"] != 256 || group["ivSize"] == 96)
                continue;
            for (const auto& test : group["tests"]) {
                SCOPED_TRACE("tcId " + std::to_string(test["tcId"].get<int>()));
                EXPECT_THROW(AesGcm::Seal(Hex(test["key"]), Hex(test["iv"]), Hex(test["msg"]), Hex(test["aad"])), std::invalid_argument);
                ++refused;
            }
        }
        EXPECT_GT(refused, 0);
        // A 16-byte key is refused too, even with a 12-byte nonce.
        EXPECT_THROW(AesGcm::Seal(QByteArray(16, 'k'), QByteArray(12, 'n'), "x", ""), std::invalid_argument);
    }

    TEST(SealingTest, NoncesAreFreshAndTwelveBytes)
    {
        QSet<QByteArray> seen;
        for (int i = 0; i < 1000; ++i) {
            const QByteArray nonce = AesGcm::RandomNonce();
            ASSERT_EQ(nonce.size(), 12);
            seen.insert(nonce);
        }
        // A set of 1000 entries means none of the 1000 nonces repeated.
        EXPECT_EQ(seen.size(), 1000);
    }

    TEST(Base64Test, DecodesTheStandardAlphabetAndRefusesTheRest)
    {
        EXPECT_EQ(Base64::Decode(u"TWFu"), QByteArray("Man"));
        EXPECT_EQ(Base64::Decode(u"TWE="), QByteArray("Ma"));
        EXPECT_EQ(Base64::Decode(u"TQ=="), QByteArray("M"));
        // Blanks, tabs and CR LF between characters are skipped.
        EXPECT_EQ(Base64::Decode(u"T W\tF\r\nu"), QByteArray("Man"));
        // Plus and slash are accepted as the standard alphabet's last two characters; the result
        // is checked against Qt's own decoder.
        EXPECT_EQ(Base64::Decode(u"+/+/"), QByteArray::fromBase64("+/+/"));
        EXPECT_EQ(Base64::Decode(u""), QByteArray());
        // Refused: missing padding, wrong or excess padding, padding before or inside the data,
        // the URL-safe minus, and non-ASCII characters.
        for (const char16_t* bad : { u"TWE", u"TQ=", u"T===", u"=TWE", u"TW=u", u"TW-u", u"TWFu\u00E9AAA" })
            EXPECT_THROW(Base64::Decode(bad), std::invalid_argument) << QString::fromUtf16(bad).toStdString();
    }

}
}
