/*
 * Tests signature checking against minisign's file format from two sides. The UpdateSignature
 * tests make keys with TestSigner and pass good and damaged signature files to verify(), and key
 * settings to parse_public_key_setting(). The MinisignCrossCheck tests run the real minisign
 * command, once to make a signature for verify() and once to judge one from TestSigner, so a
 * mistake shared by signer and verifier would show. The helpers count lines from 0: untrusted
 * comment, file signature, trusted comment, comment signature.
 */
#include "modules/updater/signature.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "modules/updater/tests/test_signer.hpp"
#include "shell/core/tests/test_support.hpp"
#include "vault-core/base64_bytes.hpp"

namespace {

using updater::testing::bytes_of;
using updater::testing::TestSigner;

const std::string archive = "pretend this is a gzipped tar archive\n";
const std::string manifest = R"({"version":"0.9.2","notes":"Fixes.","platforms":{}})";
const std::string comment = "quillmark-update version=0.9.2 platform=linux-x86_64";

// Replaces line `index` of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line)
{
    std::istringstream in(file);
    std::string out;
    std::string current;
    // Every line is written back with a newline, and an index past the end changes nothing.
    for (std::size_t i = 0; std::getline(in, current); ++i)
        out += (i == index ? line : current) + "\n";
    return out;
}

std::string line_of(const std::string& file, std::size_t index)
{
    std::istringstream in(file);
    std::string current;
    for (std::size_t i = 0; std::getline(in, current); ++i)
        if (i == index)
            return current;
    return {};
}

std::string flipped(std::string text, std::size_t at)
{
    // Flipping the lowest bit changes one byte and keeps the length.
    text[at] = static_cast<char>(text[at] ^ 0x01);
    return text;
}

TEST(UpdateSignature, VerifiesOnlyTheUntouchedFileSignedByTheKey)
{
    const TestSigner signer;
    const TestSigner stranger;
    const std::string archive_signature = signer.sign(archive, comment);
    const std::string manifest_signature = signer.sign(manifest, "quillmark-update-manifest version=0.9.2");
    updater::KeyId other_id = signer.public_key().key_id;
    // Inverting a byte always changes it, so this id is certain to differ from the signer's own.
    other_id[0] ^= 0xff;

    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        const char* error; // nullptr: verifies
    };
    // Each damaged case leaves the other parts intact, so one check alone must catch it. "another
    // key id" is signed by the right key, so only the id is wrong; "another key with our id"
    // passes the id check and fails on the signature. "legacy Ed" is a correct signature over the
    // raw data, refused for its algorithm. "three lines" searches for a newline from just before
    // the final one and cuts there, which drops the comment signature.
    const Case cases[] = {
        {"valid archive", archive, archive_signature, nullptr},
        {"valid manifest", manifest, manifest_signature, nullptr},
        {"a byte of the archive flipped", flipped(archive, 3), archive_signature, "does not match the file"},
        {"a byte of the manifest flipped", flipped(manifest, 12), manifest_signature, "does not match the file"},
        {"another key id", archive,
            signer.sign(bytes_of(archive), comment, TestSigner::Algorithm::prehashed, &other_id), "another key"},
        {"another key with our id", archive,
            stranger.sign(bytes_of(archive), comment, TestSigner::Algorithm::prehashed, &signer.public_key().key_id),
            "does not match the file"},
        {"legacy Ed", archive, signer.sign(bytes_of(archive), comment, TestSigner::Algorithm::legacy), "legacy"},
        {"trusted comment changed", archive,
            with_line(archive_signature, 2, "trusted comment: quillmark-update version=9.9.9 platform=linux-x86_64"),
            "trusted comment's signature does not match"},
        {"signature line not Base64", archive, with_line(archive_signature, 1, "not*base64!"), "malformed"},
        {"comment signature not Base64", archive, with_line(archive_signature, 3, "%%%%"), "malformed"},
        {"signature line cut short", archive,
            with_line(archive_signature, 1, line_of(archive_signature, 1).substr(0, 40)), "malformed"},
        {"three lines", archive,
            archive_signature.substr(0, archive_signature.rfind('\n', archive_signature.size() - 2)), "malformed"},
        {"empty", archive, "", "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = updater::verify(signer.public_key(), bytes_of(c.data), c.signature);
        if (c.error == nullptr) {
            ASSERT_TRUE(verified) << verified.error().message;
            // On success verify() gives back the trusted comment, which the caller can then
            // compare with the release it expects.
            EXPECT_EQ(*verified,
                c.name == std::string("valid archive") ? comment : "quillmark-update-manifest version=0.9.2");
        } else {
            ASSERT_FALSE(verified);
            EXPECT_NE(verified.error().message.find(c.error), std::string::npos) << verified.error().message;
        }
    }
}

TEST(UpdateSignature, PiecewiseDigestEqualsTheWholeOne)
{
    updater::Blake2b hash;
    // Splits the 38 bytes into 5 and 33. BLAKE2b works on blocks of 128 bytes, so the hash has to
    // hold the first piece until the second arrives.
    hash.update(bytes_of(std::string_view(archive).substr(0, 5)));
    hash.update(bytes_of(std::string_view(archive).substr(5)));
    EXPECT_EQ(hash.finish(), updater::blake2b(bytes_of(archive)));
}

TEST(UpdateSignature, KeySettingIsTheBase64OfAPublicKeyFile)
{
    const TestSigner signer;
    auto key = updater::parse_public_key_setting(signer.setting());
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->key, signer.public_key().key);
    EXPECT_EQ(key->key_id, signer.public_key().key_id);
    // The key line is 2 + 8 + 32 = 42 bytes, or 56 Base64 characters. With the 55-character
    // comment and two newlines the file has 113 bytes, and their Base64 is 38 * 4 = 152
    // characters.
    EXPECT_EQ(signer.setting().size(), 152U) << "the setting's length with minisign's own comment";

    using vault_core::base64_bytes::encode;
    const std::string line = line_of(signer.public_key_file(), 1);
    // Dropping one character leaves 55, which is no multiple of 4 and so not Base64. The first 40
    // characters do decode, but to 30 bytes instead of 42, so the length has to be checked after
    // decoding.
    const struct {
        const char* name;
        std::string setting;
    } bad[] = {
        {"not Base64", "@@@@"},
        {"only the key line", encode(bytes_of(line + "\n"))},
        {"key line not Base64", encode(bytes_of("untrusted comment: x\n" + line.substr(1) + "\n"))},
        {"key line of the wrong length", encode(bytes_of("untrusted comment: x\n" + line.substr(0, 40) + "\n"))},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(updater::parse_public_key_setting(c.setting));
    }
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

int run(const std::string& command)
{
    // The command goes through the shell, so arguments with spaces need quotes. Input comes from
    // /dev/null, so a tool that asks a question reads end of file instead of waiting. A result of
    // 0 means success.
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
}

class MinisignCrossCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A missing tool fails the test instead of skipping it. A fatal failure in SetUp() also
        // keeps the test body from running.
        if (run("command -v minisign") != 0)
            GTEST_FAIL() << "the minisign command is needed (scripts/install-deps.sh installs it)";
        write_file(dir.path() / "archive.tar.gz", archive);
    }
    shell::testing::TempDir dir;
};

TEST_F(MinisignCrossCheck, SignatureOfTheToolVerifiesHere)
{
    const auto pub = dir.path() / "key.pub";
    const auto sec = dir.path() / "key.sec";
    // -W makes a key without a password, which minisign would otherwise ask for, and -f lets it
    // overwrite existing key files.
    ASSERT_EQ(run("minisign -G -W -f -p " + pub.string() + " -s " + sec.string()), 0);
    ASSERT_EQ(run("minisign -S -s " + sec.string() + " -m " + (dir.path() / "archive.tar.gz").string() + " -t '" +
                  comment + "'"),
        0);
    using vault_core::base64_bytes::encode;
    auto key = updater::parse_public_key_setting(encode(bytes_of(read_file(pub))));
    ASSERT_TRUE(key) << key.error().message;
    // minisign puts the signature next to the signed file and adds .minisig to its name.
    auto verified = updater::verify(*key, bytes_of(archive), read_file(dir.path() / "archive.tar.gz.minisig"));
    ASSERT_TRUE(verified) << verified.error().message;
    EXPECT_EQ(*verified, comment);
}

TEST_F(MinisignCrossCheck, SignatureMadeHereVerifiesWithTheTool)
{
    const TestSigner signer;
    write_file(dir.path() / "key.pub", signer.public_key_file());
    write_file(dir.path() / "archive.tar.gz.minisig", signer.sign(archive, comment));
    EXPECT_EQ(
        run("minisign -V -p " + (dir.path() / "key.pub").string() + " -m " + (dir.path() / "archive.tar.gz").string()),
        0);
    // Only the archive is rewritten. The signature from above stays, so it no longer fits the
    // file.
    write_file(dir.path() / "archive.tar.gz", flipped(archive, 0));
    EXPECT_NE(
        run("minisign -V -p " + (dir.path() / "key.pub").string() + " -m " + (dir.path() / "archive.tar.gz").string()),
        0)
        << "the tool itself refuses a changed file";
}

} // namespace
