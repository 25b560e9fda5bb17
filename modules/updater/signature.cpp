/*
 * Reads minisign keys and signature files and checks them with OpenSSL. verify hashes the data and
 * hands the digest to verify_digest, while a caller that receives its data in pieces feeds a
 * Blake2b and calls verify_digest itself. Two Ed25519 checks must pass before the trusted comment
 * is returned: one over the digest, one over the first signature joined with the comment. Callers
 * must still compare the returned comment with the one they expect.
 */
#include "modules/updater/signature.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "vault-core/base64_bytes.hpp"

namespace updater {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
// The trailing space is part of the prefix, so the comment that is cut out and verified starts
// right after it.
constexpr std::string_view trusted_prefix = "trusted comment: ";
// A signature file is four short lines; anything much longer is not one.
constexpr std::size_t max_signature_file = 8192;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::optional<Bytes> decode(std::string_view text)
{
    return vault_core::base64_bytes::decode_canonical(text);
}

// The lines of a small text file, without their line ends ("\n" or "\r\n"); a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // "a\r\nb\n" gives "a" and "b". The lines are views, so the text must outlive them.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Ed25519 does its own hashing, so no digest type is given and the message goes in as one piece.
// OpenSSL returns 1 only for a match; a mismatch and an internal error both count as not verified.
bool ed25519_verify(
    const PublicKey& key, std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

} // namespace

shell::Result<PublicKey> parse_public_key_line(std::string_view line)
{
    const auto raw = decode(line);
    if (!raw)
        return shell::fail("the update key is not valid Base64");
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets
    // 2 and 10 below.
    if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return shell::fail("the update key is not an Ed25519 public key");
    PublicKey key;
    std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

shell::Result<PublicKey> parse_public_key_setting(std::string_view setting)
{
    const auto file = decode(setting);
    if (!file)
        return shell::fail("the update key setting is not valid Base64");
    // Must stay alive until the key line has been parsed, because the lines point into it.
    const std::string text(file->begin(), file->end());
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return shell::fail("the update key setting is not a public-key file");
    return parse_public_key_line(lines[1]);
}

struct Blake2b::Context {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md{EVP_MD_CTX_new()};
};

Blake2b::Blake2b()
    : m_context(std::make_unique<Context>())
{
    if (!m_context->md || EVP_DigestInit_ex(m_context->md.get(), EVP_blake2b512(), nullptr) != 1)
        m_context->md.reset(); // finish then gives a digest no signature matches
}

// Defined here because destroying the unique_ptr needs the complete Context type, which the header
// only declares.
Blake2b::~Blake2b() = default;

void Blake2b::update(std::span<const std::uint8_t> bytes)
{
    // A failed update drops the context, so later pieces are ignored and finish takes its failure
    // branch; a digest over only part of the data is not given out.
    if (m_context->md && EVP_DigestUpdate(m_context->md.get(), bytes.data(), bytes.size()) != 1)
        m_context->md.reset();
}

Digest Blake2b::finish()
{
    Digest digest{};
    unsigned int length = 0;
    if (!m_context->md || EVP_DigestFinal_ex(m_context->md.get(), digest.data(), &length) != 1 ||
        length != digest.size())
        digest.fill(0);
    // finish can be used once: the context is gone afterwards, and a further call takes the
    // failure branch.
    m_context->md.reset();
    return digest;
}

Digest blake2b(std::span<const std::uint8_t> bytes)
{
    Blake2b hash;
    hash.update(bytes);
    return hash.finish();
}

shell::Result<std::string> verify_digest(const PublicKey& key, const Digest& digest, std::string_view signature_file)
{
    if (signature_file.size() > max_signature_file)
        return shell::fail("the signature file is too large");
    const auto lines = lines_of(signature_file);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return shell::fail("the signature file is malformed");
    const auto signature = decode(lines[1]);
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which
    // therefore starts at offset 10.
    if (!signature || signature->size() != 74)
        return shell::fail("the signature is malformed");
    if ((*signature)[0] == 'E' && (*signature)[1] == 'd')
        return shell::fail("the signature uses the legacy algorithm");
    // The case of the second letter matters: the key carries "Ed", but a signature over a digest
    // carries "ED".
    if ((*signature)[0] != 'E' || (*signature)[1] != 'D')
        return shell::fail("the signature uses an unknown algorithm");
    // Comparing ids gives a clearer error for a wrong key; the proof is the Ed25519 check that
    // follows.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2))
        return shell::fail("the signature was made with another key");
    const std::span<const std::uint8_t> file_signature(signature->data() + 10, 64);
    // The signed message is the 64-byte digest itself, not the file's contents.
    if (!ed25519_verify(key, file_signature, digest))
        return shell::fail("the signature does not match the file");

    const std::string_view trusted_comment = lines[2].substr(trusted_prefix.size());
    const auto global = decode(lines[3]);
    if (!global || global->size() != 64)
        return shell::fail("the trusted comment's signature is malformed");
    // The second signature covers the 64 raw signature bytes followed by the comment without its
    // prefix or line end. A 60-character comment makes 124 bytes. Joining the two ties the comment
    // to this file, so a comment taken from another signature file does not verify.
    Bytes covered(file_signature.begin(), file_signature.end());
    covered.insert(covered.end(), trusted_comment.begin(), trusted_comment.end());
    if (!ed25519_verify(key, *global, covered))
        return shell::fail("the trusted comment's signature does not match");
    return std::string(trusted_comment);
}

shell::Result<std::string> verify(
    const PublicKey& key, std::span<const std::uint8_t> data, std::string_view signature_file)
{
    return verify_digest(key, blake2b(data), signature_file);
}

} // namespace updater
