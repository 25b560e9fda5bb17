/*
 * Pins the stored form of a capture byte by byte, and the rules for the names and texts around it.
 * The known-answer tests script the random bytes, let the store write its configuration, a text
 * capture and a files capture, compare the results with fixed vectors and read the captures back
 * through the same store. Since the random values come from one script, the order in which the
 * store draws them is part of what is tested. The crypto tests repeat key agreement, key
 * derivation and sealing without the store. The remaining tests are mostly tables of input and
 * expected result.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "modules/capture/capture_format.hpp"
#include "modules/capture/capture_rules.hpp"
#include "modules/capture/tests/capture_test_support.hpp"

namespace {

using namespace capture_testing;
using capture_store::CaptureCode;

// Known-answer vectors made by src/capture/tests/capture_kat_vectors.py with pyca/cryptography. Inputs: queue private
// key bytes 00..1f, one-off private key 20..3f, the epoch, ids and nonces below, user "u1".
constexpr std::string_view kat_queue_private_b64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kat_queue_public_b64 = "j0DFrbaPJWJK5bIU6nZ6bslNgp09e14a0bpvPiE4KF8=";
constexpr std::string_view kat_one_off_public = "358072d6365880d1aeea329adf9121383851ed21a28e3b75e965d0d2cd166254";
// Depends on the shared secret, both public keys, the epoch and the capture id, so a change to one
// of those inputs changes this value and each box sealed under it.
constexpr std::string_view kat_capture_key = "ce6ea41a595c2f2e4933a4be71be77b445f9063c2f5b7023990baf772f16c067";
constexpr std::string_view kat_epoch = "00112233445566778899aabbccddeeff";
constexpr std::string_view kat_capture_id = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kat_small_id = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr std::string_view kat_small_thumb = "77777777-8888-4999-aaaa-bbbbbbbbbbbb";
constexpr std::string_view kat_big_id = "88888888-9999-4aaa-bbbb-cccccccccccc";
constexpr std::string_view kat_big_thumb = "99999999-aaaa-4bbb-8ccc-dddddddddddd";
constexpr std::string_view kat_text_manifest =
    R"({"id":"11111111-2222-4333-8444-555555555555","text":"hi","title":"","userId":"u1","version":1})";
// A sealed box begins with its 12-byte nonce, here a0 to ab, and is 28 bytes longer than its
// plaintext: 12 for the nonce and 16 for the authentication tag.
constexpr std::string_view kat_text_manifest_box =
    "a0a1a2a3a4a5a6a7a8a9aaab8211434482185b395f60b07b59f68aaf74fa6295e5f755a7f5092c1a7dba79b5b0cff8a0068428b5ca2acf3"
    "fad9ba56f43fe2a03d66ebebe51a11c6a1538f5d934deb9998e4df86f58dbc42ca9180c6c1d209e61884b2a8c3e1762fed2f8fe811e5064e1"
    "f62dcb502d6533f9969b";
// A blob is a run of records, each a 4-byte big-endian length followed by a sealed box. For the
// single byte "A" the length is 0x1d = 29 = 12 + 1 + 16, so the blob has 33 bytes.
constexpr std::string_view kat_small_blob = "0000001db0b1b2b3b4b5b6b7b8b9babbc91c0abd8bf0e61b0689a55e08cf0b446d";
// The big blob is checked by size, hash and last record, so its full bytes need not stand here.
constexpr std::string_view kat_big_blob_sha256 = "232a98cc31c6ef0b65a5510dcc5b8a3cf6989973b7a70f0f655daf922f0c13ce";
// Two records: 4 + 1,048,604 for the full mebibyte and 4 + 29 for the one byte left over.
constexpr std::size_t kat_big_blob_size = 1'048'641;
constexpr std::string_view kat_big_blob_tail = "0000001dd0d1d2d3d4d5d6d7d8d9dadb976ab774f157cb9eb3e23a7677b412e86f";
constexpr std::string_view kat_files_manifest_box =
    "e0e1e2e3e4e5e6e7e8e9eaeb77c658a78b10f9b4831df64a3c913360ad1ed4d6ef4f5d795db38c1b7809f02214506dfd4113b32ee50e7e7"
    "8d76660511f063267a51fb28efc793d8e31a363b48a4426093ea6bd4648dc39bdaee61f330b8f11179a17b02860ee8c1d82ee5eeeb3ac7397"
    "77ae74a6676eb870088878a71b73dbf847cad8ad14748fd945d787daad3c7bdc7c3454f39888b51d5c405d93357fc9e277e27b46ca192158a"
    "6b010228a855d135df3c050d6cebf0c97b226714c635b3af964718b2a24143c4b4329530d6fe0b3a0bb12b6b21b388317253ffe7520079586"
    "94d61e139ed97df4dd4bd847df0fd18f2dc01ae2bf7024b51a968293df1d114e665e8276fd5b570b1f44f9092fbbdeaaaeda23b53870541cc"
    "fec121f83f65f00c0de8b4f9c456f1b353df0acf3bb55c87d84b7ae1eb89cedcac4da6f0b06d2c0a06e1853b8dcf157600fc9324f5092504e"
    "7b0c1085df8992e506d9b004af042c9f7cd4d3742767e8b031cbe4d2da0aaf7241f65c6055d461fe5d2afd85a048ed98082873f16aa4a4c7"
    "ea445b0639343f80f8d2785d2f7ed10c2fe0c406a629dbba005a62d089c55bc2ba2e92da843efa687c44fee6473c751da1b3ecfcb9acf748c"
    "6b85ac5";
constexpr std::size_t mebibyte = 1'048'576;

// One byte more than a full chunk, which forces a second chunk. The pattern repeats every 256
// bytes and the last index, 1,048,576, is a multiple of 256, so the last byte is 3, like the
// first.
std::vector<std::uint8_t> big_file()
{
    std::vector<std::uint8_t> data(mebibyte + 1);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xff);
    return data;
}

std::string sha256_hex(const std::vector<std::uint8_t>& data)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // This has to be EXPECT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    return shell::hex_encode(digest);
}

std::vector<std::uint8_t> file_bytes(const fs::path& path)
{
    return bytes_of(read_text(path));
}

// Each test gets a fresh store, already prepared for "u1" with the key and epoch of the vectors.
// Preparing uses up the bytes scripted here, so a test pushes only what its own capture draws.
class CaptureKnownAnswer : public ::testing::Test, protected StoreFixture {
protected:
    void SetUp() override
    {
        // The order matters: prepare() draws the 32 bytes of the private key first and the 16
        // bytes of the epoch second.
        entropy->push(byte_range(0x00, 32));
        entropy->push(from_hex(kat_epoch));
        ASSERT_EQ(outcome(store->prepare("u1")), "ok");
    }
    fs::path capture_directory() const
    {
        // The name starts with 15 digits of seconds and 9 of nanoseconds, here 1,700,000,000 s and
        // 500,000,000 ns, the time of the fixture's clock.
        return queue / ("000001700000000500000000-" + std::string(kat_capture_id) + ".capture");
    }
};

TEST_F(CaptureKnownAnswer, PrepareWritesTheConfigurationAndKeyOfTheVector)
{
    // The file is compared as a whole, so member order and spacing count too. It holds only the
    // public key; the private one goes to the key store as base64.
    EXPECT_EQ(read_text(queue / "config.json"),
        R"({"version":1,"userId":"u1","epoch":"00112233445566778899aabbccddeeff","publicKey":")" +
            std::string(kat_queue_public_b64) + R"("})");
    EXPECT_EQ(keys->item(), std::string(kat_queue_private_b64));
    // The temporary name must be gone once prepare() has succeeded.
    EXPECT_FALSE(fs::exists(queue / "config.json.tmp"));
}

TEST_F(CaptureKnownAnswer, TextCaptureGivesTheIndependentBytesAndOpensAgain)
{
    // A text capture draws three values in this order: 16 bytes for its id, 32 for the one-off
    // private key and 12 for the nonce of the manifest.
    entropy->push(uuid_bytes(kat_capture_id));
    entropy->push(byte_range(0x20, 32));
    entropy->push(byte_range(0xa0, 12));
    auto id = store->capture_text("", "hi", std::nullopt);
    ASSERT_EQ(outcome(id), "ok");
    EXPECT_EQ(*id, kat_capture_id);
    // Bytes left in the script would mean that the store skipped a draw.
    EXPECT_TRUE(entropy->exhausted());

    ASSERT_TRUE(fs::is_directory(capture_directory()));
    EXPECT_EQ(file_bytes(capture_directory() / "key"), from_hex(kat_one_off_public));
    EXPECT_EQ(file_bytes(capture_directory() / "manifest"), from_hex(kat_text_manifest_box));

    // The stored bytes have been matched; now the store must open them itself. The manifest is
    // compared as parsed JSON, so member order does not matter here.
    auto next = store->next("u1", std::nullopt);
    ASSERT_EQ(outcome(next), "ok");
    ASSERT_TRUE(*next);
    EXPECT_EQ(**next, nlohmann::json::parse(kat_text_manifest));
}

TEST_F(CaptureKnownAnswer, FilesCaptureGivesTheIndependentBlobsAndManifestAndReadsBack)
{
    // After the capture id and the one-off key, each file draws its id, one nonce per chunk and
    // then its thumb id. The small file has one chunk (nonce from b0), the big one two (c0 and
    // d0). The manifest is sealed last (e0), once the file ids it lists are known.
    for (auto bytes : {uuid_bytes(kat_capture_id), byte_range(0x20, 32), uuid_bytes(kat_small_id), byte_range(0xb0, 12),
             uuid_bytes(kat_small_thumb), uuid_bytes(kat_big_id), byte_range(0xc0, 12), byte_range(0xd0, 12),
             uuid_bytes(kat_big_thumb), byte_range(0xe0, 12)})
        entropy->push(bytes);
    const auto big = big_file();
    std::vector<capture_store::FileSource> sources = {
        {capture_store::FileSource::Bytes{"a.txt", "text/plain", bytes_of("A")}},
        {capture_store::FileSource::Bytes{"big.bin", "application/octet-stream", big}},
    };
    auto id = store->capture_files("", "", sources);
    ASSERT_EQ(outcome(id), "ok");
    EXPECT_TRUE(entropy->exhausted());

    const auto dir = capture_directory();
    EXPECT_EQ(file_bytes(dir / "key"), from_hex(kat_one_off_public));
    EXPECT_EQ(file_bytes(dir / (std::string(kat_small_id) + ".blob")), from_hex(kat_small_blob));
    const auto big_blob = file_bytes(dir / (std::string(kat_big_id) + ".blob"));
    EXPECT_EQ(big_blob.size(), kat_big_blob_size);
    EXPECT_EQ(sha256_hex(big_blob), kat_big_blob_sha256);
    // The last 33 bytes are the whole second record: 4 bytes of length and a box of 29 that starts
    // with the nonce from d0.
    EXPECT_EQ(std::vector(big_blob.end() - 33, big_blob.end()), from_hex(kat_big_blob_tail));
    EXPECT_EQ(file_bytes(dir / "manifest"), from_hex(kat_files_manifest_box));

    // Chunks are addressed by file id and an index from 0. The small file has one chunk, so index
    // 0 is already the final one; for the big file it is index 1.
    auto small_chunk = store->read_chunk("u1", kat_capture_id, kat_small_id, 0);
    ASSERT_EQ(outcome(small_chunk), "ok");
    EXPECT_EQ(small_chunk->plaintext.text(), "A");
    EXPECT_TRUE(small_chunk->final_chunk);
    auto first = store->read_chunk("u1", kat_capture_id, kat_big_id, 0);
    auto second = store->read_chunk("u1", kat_capture_id, kat_big_id, 1);
    ASSERT_EQ(outcome(first), "ok");
    ASSERT_EQ(outcome(second), "ok");
    EXPECT_FALSE(first->final_chunk);
    EXPECT_TRUE(second->final_chunk);
    EXPECT_TRUE(std::equal(first->plaintext.bytes().begin(), first->plaintext.bytes().end(), big.begin()));
    EXPECT_EQ(second->plaintext.size(), 1u);
    EXPECT_EQ(second->plaintext.data()[0], big.back());
}

TEST(CaptureCrypto, KeyDerivationAndSealingMatchTheVector)
{
    const auto queue_private = vault_core::base64_bytes::decode_canonical_secret(kat_queue_private_b64);
    ASSERT_TRUE(queue_private);
    const auto queue_public = capture_store::x25519_public_key(*queue_private);
    ASSERT_TRUE(queue_public);
    EXPECT_EQ(vault_core::base64_bytes::encode(*queue_public), kat_queue_public_b64);

    // This is the reader's side of the agreement: the queue's private key with the one-off public
    // key. X25519 gives the same secret for the writer, who combines the one-off private key with
    // the queue's public key.
    capture_store::PublicKey one_off{};
    const auto one_off_bytes = from_hex(kat_one_off_public);
    std::copy(one_off_bytes.begin(), one_off_bytes.end(), one_off.begin());
    const auto shared = capture_store::x25519_agree(*queue_private, one_off);
    ASSERT_TRUE(shared);
    auto key = capture_store::derive_key(*shared, one_off, *queue_public, kat_epoch, kat_capture_id);
    ASSERT_EQ(outcome(key), "ok");
    EXPECT_EQ(shell::hex_encode(key->bytes()), kat_capture_key);

    ScriptedEntropy nonce;
    // This is the nonce of the text capture, so the box must equal the manifest that the store
    // wrote there.
    nonce.push(byte_range(0xa0, 12));
    // The key is moved into the cipher and must not be read afterwards, which is why its bytes are
    // checked above.
    const capture_store::CaptureCipher cipher(std::move(*key));
    const auto aad = capture_store::manifest_aad(kat_epoch, kat_capture_id);
    auto box = capture_store::seal(cipher, nonce, bytes_of(kat_text_manifest), aad);
    ASSERT_EQ(outcome(box), "ok");
    EXPECT_EQ(*box, from_hex(kat_text_manifest_box));
    auto opened = capture_store::open(cipher, *box, aad);
    ASSERT_EQ(outcome(opened), "ok");
    EXPECT_EQ(opened->text(), kat_text_manifest);
}

TEST(CaptureCrypto, AllZeroSharedSecretIsRefused)
{
    // The point of order 1 (u = 0) makes every agreement zero.
    const auto private_key = vault_core::base64_bytes::decode_canonical_secret(kat_queue_private_b64);
    EXPECT_FALSE(capture_store::x25519_agree(*private_key, capture_store::PublicKey{}));
}

TEST(CaptureCrypto, RecordOpensOnlyUnderItsOwnAssociatedData)
{
    const auto key_bytes = from_hex(kat_capture_key);
    const capture_store::CaptureCipher cipher(capture_store::SecretBytes::copy_of(
        std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size())));
    ScriptedEntropy nonce;
    // The associated data states where the record belongs: epoch, capture, file, index 3, not
    // final. The box does not carry it, so whoever opens the box has to build the same text again.
    const auto aad = capture_store::chunk_aad(kat_epoch, kat_capture_id, kat_small_id, 3, false);
    auto box = capture_store::seal(cipher, nonce, bytes_of("chunk"), aad);
    ASSERT_EQ(outcome(box), "ok");
    EXPECT_EQ(outcome(capture_store::open(cipher, *box, aad)), "ok");

    const std::string other_uuid = "00000000-0000-4000-8000-000000000000";
    struct Case {
        const char* name;
        std::string aad;
    };
    // The first five cases change one field each. A record therefore cannot pass for one at
    // another index or in another file, capture or epoch, and a blob cut after a full chunk cannot
    // pass for a complete file. The last case keeps chunk and manifest boxes apart.
    const Case cases[] = {
        {"other index", capture_store::chunk_aad(kat_epoch, kat_capture_id, kat_small_id, 4, false)},
        {"other final flag", capture_store::chunk_aad(kat_epoch, kat_capture_id, kat_small_id, 3, true)},
        {"other file id", capture_store::chunk_aad(kat_epoch, kat_capture_id, other_uuid, 3, false)},
        {"other capture id", capture_store::chunk_aad(kat_epoch, other_uuid, kat_small_id, 3, false)},
        {"other epoch",
            capture_store::chunk_aad("ffeeddccbbaa99887766554433221100", kat_capture_id, kat_small_id, 3, false)},
        {"manifest data", capture_store::manifest_aad(kat_epoch, kat_capture_id)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(capture_store::open(cipher, *box, c.aad)), "CAPTURE_UNREADABLE");
    }
    // Nonce and tag alone take 28 bytes, so 27 is one short of the smallest box. The last cut
    // drops one byte from the 12 + 5 + 16 = 33 of this box. Each cut must give an error code, not
    // a partial plaintext.
    for (std::size_t cut : {std::size_t{0}, std::size_t{27}, box->size() - 1}) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        EXPECT_EQ(outcome(capture_store::open(cipher, std::span(box->data(), cut), aad)), "CAPTURE_UNREADABLE");
    }
    // Pins the text itself, since a change to the prefix, the field order or the separator would
    // make stored captures unreadable.
    EXPECT_EQ(aad,
        "qm.capture.desktop.v1|00112233445566778899aabbccddeeff|11111111-2222-4333-8444-555555555555|"
        "66666666-7777-4888-9999-aaaaaaaaaaaa|3|0");
}

TEST(CaptureFormat, ChunkRecordsAtTheMebibyteBoundaries)
{
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::uint32_t> record_lengths;
    };
    // Each record is 28 bytes longer than its chunk: 1 becomes 29 and 1,048,576 becomes 1,048,604.
    // A file of exactly one mebibyte gives one record, with no empty record after it.
    const Case cases[] = {
        {"one byte", 1, {29}},
        {"exactly one MiB", mebibyte, {1'048'604}},
        {"one MiB and one byte", mebibyte + 1, {1'048'604, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so the front entry of committed() is the capture just made.
        StoreFixture fixture;
        ASSERT_EQ(outcome(fixture.store->prepare("u1")), "ok");
        std::vector<capture_store::FileSource> sources = {{capture_store::FileSource::Bytes{
            "f.bin", "application/octet-stream", std::vector<std::uint8_t>(c.size, 7)}}};
        auto id = fixture.store->capture_files("", "", sources);
        ASSERT_EQ(outcome(id), "ok");
        auto manifest = fixture.store->next("u1", std::nullopt);
        ASSERT_EQ(outcome(manifest), "ok");
        // The file id is not scripted here, so it has to be read from the manifest before the blob
        // can be found by name.
        const std::string file_id = (**manifest)["files"][0]["fileId"];
        const auto blob = file_bytes(fixture.committed().front() / (file_id + ".blob"));

        std::vector<std::uint32_t> lengths;
        for (std::size_t at = 0; at + 4 <= blob.size();) {
            // Big-endian: 00 10 00 1c is 0x100000 + 0x1c = 1,048,604. The top byte is widened to
            // unsigned 32 bits before the shift, because a plain byte becomes an int and could
            // overflow when shifted by 24.
            const std::uint32_t length = (std::uint32_t{blob[at]} << 24) | (std::uint32_t{blob[at + 1]} << 16) |
                (std::uint32_t{blob[at + 2]} << 8) | blob[at + 3];
            lengths.push_back(length);
            // Steps over the length and its box. In the third case the position goes from 0 to
            // 1,048,608 and then to 1,048,641, the end of the blob.
            at += 4 + length;
        }
        EXPECT_EQ(lengths, c.record_lengths);
        for (std::size_t index = 0; index < c.record_lengths.size(); ++index) {
            auto chunk = fixture.store->read_chunk("u1", *id, file_id, index);
            ASSERT_EQ(outcome(chunk), "ok");
            EXPECT_EQ(chunk->final_chunk, index + 1 == c.record_lengths.size());
        }
    }
}

TEST(CaptureFormat, SafeFileNames)
{
    const std::string letters_300(300, 'a');
    // 254 letters, then a character outside the Basic Multilingual Plane that would need units 255 and 256.
    const std::string astral_at_the_edge = std::string(254, 'b') + "\xF0\x9F\x98\x80" + "tail";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Characters are replaced first, then the ends are trimmed, so a trailing tab survives as "_"
    // while spaces vanish. A result that is empty, "." or ".." becomes "file". The limit is 255
    // UTF-16 units: 254 letters plus a pair of units would make 256, so the pair is left out
    // whole. Some literals are split because a hex escape takes in each hex digit after it:
    // "\x01b" would be one character.
    const Case cases[] = {
        {"slashes", "a/b\\c.txt", "a_b_c.txt"},
        {"control and C1 characters", std::string("a\x01") + "b\x7f" + "c\xC2\x85.txt", "a_b_c_.txt"},
        {"300 letters keep 255", letters_300, std::string(255, 'a')},
        {"no half character at the limit", astral_at_the_edge, std::string(254, 'b')},
        {"only spaces", "   ", "file"},
        {"dot dot", "..", "file"},
        {"one dot after trimming", " . ", "file"},
        {"empty", "", "file"},
        {"trimmed", "\xE2\x80\x83 report.pdf \xC2\xA0", "report.pdf"},
        {"a tab is replaced before trimming", " a\t", "a_"},
        {"byte-order marks only", "\xEF\xBB\xBF\xEF\xBB\xBF", "file"},
        {"invalid UTF-8 replaced", "a\xFF.txt", "a\xEF\xBF\xBD.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capture_store::safe_file_name(c.input), c.expected);
    }
}

TEST(CaptureFormat, MimeTypesByExtension)
{
    // The type depends on the text after the last dot, in either case, so "archive.tar.gz" is
    // looked up as "gz". A name with no dot, nothing after the dot or an unlisted ending gets the
    // general binary type. A leading dot counts, so ".png" is an image.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPEG", "image/jpeg"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {".png", "image/png"},
        {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"talk.Numbers", "application/vnd.apple.numbers"},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(capture_store::mime_for(name), type);
    }
}

TEST(CaptureFormat, CaptureNamesAndCommittedEntries)
{
    FixedClock clock;
    auto stem = capture_store::capture_name(clock, kat_capture_id);
    ASSERT_EQ(outcome(stem), "ok");
    EXPECT_EQ(*stem, "000001700000000500000000-" + std::string(kat_capture_id));
    // Both parts are padded with zeros to a fixed width, so sorting the names as text also sorts
    // them by time.
    EXPECT_EQ(capture_store::capture_time_text({0, 5}), "000000000000000000000005");
    EXPECT_EQ(capture_store::capture_time_text({1, 0}), "000000000000001000000000");

    struct Case {
        const char* name;
        std::string entry;
        std::optional<std::string_view> id;
    };
    // The id is what stands between the first dash and ".capture". Neither the time nor the id is
    // checked for its form, as "1-a-b.capture" shows, but the entry must be valid UTF-8.
    const Case cases[] = {
        {"committed", *stem + ".capture", kat_capture_id},
        {"in progress", *stem + ".partial", std::nullopt},
        {"no dash", "000001700000000500000000.capture", std::nullopt},
        {"id is the text after the first dash", "1-a-b.capture", "a-b"},
        {"not UTF-8", "1-\xFF.capture", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capture_store::committed_capture_id(c.entry), c.id);
    }
}

TEST(CaptureFormat, ConfigurationParsing)
{
    const std::string good = R"({"version":1,"userId":"u","epoch":"00112233445566778899aabbccddeeff","publicKey":"k"})";
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Parsing checks the shape and not the meaning: version 7 and the epoch "e" are accepted, and
    // unknown members are ignored. A repeated member is refused, so no value can silently replace
    // another. The version must fit 32 bits; 4,294,967,296 is 2^32, one above the largest.
    const Case cases[] = {
        {"complete", good, true},
        {"extra member", R"({"extra":[1,{"a":2}],"version":7,"userId":" u ","epoch":"e","publicKey":"k"})", true},
        {"no epoch", R"({"version":1,"userId":"u","publicKey":"k"})", false},
        {"repeated member", R"({"version":1,"userId":"u","userId":"v","epoch":"e","publicKey":"k"})", false},
        {"version as text", R"({"version":"1","userId":"u","epoch":"e","publicKey":"k"})", false},
        {"negative version", R"({"version":-1,"userId":"u","epoch":"e","publicKey":"k"})", false},
        {"version above 32 bits", R"({"version":4294967296,"userId":"u","epoch":"e","publicKey":"k"})", false},
        {"user id as number", R"({"version":1,"userId":5,"epoch":"e","publicKey":"k"})", false},
        {"truncated", good.substr(0, good.size() - 3), false},
        {"empty", "", false},
        {"array", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capture_store::parse_config(c.text).has_value(), c.readable);
    }
    // Uses the entry at index 1, so the order of the table matters. The user id must keep its
    // spaces, or it would name a different user.
    const auto spaced = capture_store::parse_config(cases[1].text);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->user_id, " u ");
    EXPECT_EQ(spaced->version, 7u);
}

TEST(CaptureFormat, Base64DecodingAcceptsOnlyTheCanonicalForm)
{
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    // Each value has one accepted spelling. "QQ==" is 010000 010000: the first 8 bits are "A" and
    // the 4 spare bits are zero. In "QR==" the spare bits are 0001, and in "QUJ=" the 2 spare bits
    // are 01, so both are refused. The URL alphabet and a trailing newline are refused too.
    const Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QR==", std::nullopt}, // stray bits under the padding
        {"QUJ=", std::nullopt},
        {"QQ", std::nullopt}, // padding missing
        {"QQ=A", std::nullopt},
        {"Q===", std::nullopt},
        {"QU-D", std::nullopt},
        {"QUJD\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = vault_core::base64_bytes::decode_canonical_secret(c.text);
        // This has to be ASSERT, because the comparison below reads the expected value and needs
        // it to be there.
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->text(), *c.decoded);
        }
    }
}

TEST(CaptureFormat, UuidsAreVersionFourLowerCase)
{
    ScriptedEntropy entropy;
    // With every bit set, the output shows which bits are forced: the version digit becomes 4, and
    // the top two bits of the ninth byte become 10, which turns ff into bf.
    entropy.push(std::vector<std::uint8_t>(16, 0xff));
    auto uuid = capture_store::new_uuid(entropy);
    ASSERT_EQ(outcome(uuid), "ok");
    EXPECT_EQ(*uuid, "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_TRUE(capture_store::is_uuid(*uuid));
    // New ids are lower case, but the check accepts upper case as well. The dashes are required,
    // and "g" is not a hex digit.
    EXPECT_TRUE(capture_store::is_uuid("FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"));
    EXPECT_FALSE(capture_store::is_uuid("ffffffffffff4fffbfffffffffffffff"));
    EXPECT_FALSE(capture_store::is_uuid("ffffffff-ffff-4fff-bfff-fffffffffffg"));
}

} // namespace
