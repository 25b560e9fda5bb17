/*
 * Runs the updater against a loopback HTTPS server: a test signs and publishes a release into a
 * temporary site folder, then checks for it, downloads it or installs it into a throw-away root.
 * The server is shared by the suite, while the folders and the key pair are new for each test.
 * publish() writes the archive before the manifest that carries its size and signature, and
 * settings() hands the service the matching key and paths. check() has to come first, because
 * download(), install() and close() take the rid from its offer. Two tests call install_release()
 * and install_root_of() directly.
 */
#include "modules/updater/service.hpp"

#include <filesystem>
#include <fstream>
#include <numeric>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http-bridge/tests/test_server.hpp"
#include "modules/updater/install.hpp"
#include "modules/updater/tests/test_signer.hpp"
#include "shell/core/tests/test_support.hpp"
#include "vault-core/base64_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using updater::testing::bytes_of;
using updater::testing::TestSigner;

// One member of a test archive. The type defaults to a plain file, so a name and content are
// enough for that; a directory ignores its content.
struct Entry {
    std::string name;
    std::string content; // the target, for a link
    enum class Type { file, directory, symlink, hardlink } type = Type::file;
};

// A gzipped tar of the entries, written with libarchive.
std::string tar_gz(const std::vector<Entry>& entries)
{
    std::string out;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // libarchive passes the compressed output to this callback in blocks. The callback reaches
    // `out` through the client-data pointer and returns the number of bytes it took, which tells
    // libarchive that the whole block was written.
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, std::size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        switch (e.type) {
        case Entry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 04755); // the set-id bit must not survive
            // The tar header comes before the data and states its length, so the size must be set
            // before archive_write_header; libarchive does not write bytes beyond it.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case Entry::Type::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case Entry::Type::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case Entry::Type::hardlink:
            // A hard link has no file type of its own: the entry is a regular file, and the link
            // target set below turns it into a link. It carries no data, so no size is set.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        }
        archive_write_header(writer, entry);
        if (e.type == Entry::Type::file)
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing pushes the end of the tar and the gzip trailer through the callback, so `out` is
    // complete only after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The smallest release the tests use, under a top folder named after the version. For "0.9.2" it
// holds 0.9.2/bin/quillmark and 0.9.2/VERSION, and the latter's text "0.9.2\n" is read back after
// an install.
std::vector<Entry> release_entries(const std::string& version)
{
    return {{version + "/bin/quillmark", "#!/bin/sh\necho " + version + "\n"}, {version + "/VERSION", version + "\n"}};
}

// A throw-away install of 0.9.1 and a release directory the loopback server reads from.
class UpdaterFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto started = http_bridge::testing::TestServer::start();
        ASSERT_TRUE(started) << started.error().message;
        server = std::move(*started);
    }
    // Ends the server with the suite instead of leaving it to static destruction.
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        fs::create_directories(root() / "versions/0.9.1/bin");
        fs::create_directories(root() / "bin");
        write_file(root() / "versions/0.9.1/bin/quillmark", "old");
        // The link target is relative, so it resolves from the root's own folder, and current()
        // can be compared with the plain text "versions/0.9.1".
        fs::create_directory_symlink("versions/0.9.1", root() / "current");
        fs::create_directories(site());
    }

    [[nodiscard]] fs::path root() const { return dir.path() / "install"; }
    [[nodiscard]] fs::path site() const { return dir.path() / "site"; }
    [[nodiscard]] fs::path downloads() const { return dir.path() / "cache/updates"; }
    // Gives the server address of a file, with extra parameters placed ahead of the path: the
    // query "cut" gives "/file?cut&path=...", an empty one "/file?path=...". More can still be
    // appended, as the slow check does with "&delay=3000".
    [[nodiscard]] static std::string url_of(const fs::path& file, const std::string& query = "")
    {
        return server->https_base() + "/file?" + query + (query.empty() ? "" : "&") + "path=" + file.string();
    }

    // Writes a signed manifest (and the archive it names) to the site; gives the manifest's address.
    std::string publish(const std::string& version, const std::string& archive, const std::string& archive_query = "",
        const std::function<void(nlohmann::json&)>& edit = nullptr)
    {
        const fs::path archive_path = site() / ("quillmark-" + version + ".tar.gz");
        write_file(archive_path, archive);
        // "size" is the length of the compressed archive, and "signature" is the Base64 of the
        // whole signature file, comment lines included. The archive's trusted comment names the
        // same version as the manifest.
        nlohmann::json manifest = {{"version", version}, {"notes", "Fixes <b>and</b> more."},
            {"pub_date", "2026-12-16T00:00:00Z"},
            {"platforms",
                {{"linux-x86_64",
                    {{"url", url_of(archive_path, archive_query)}, {"size", archive.size()},
                        {"signature",
                            vault_core::base64_bytes::encode(
                                bytes_of(signer.sign(archive, updater::archive_trusted_comment(version))))}}}}}};
        // The edit happens before signing, so a manifest with a removed field still has a valid
        // signature. The check then fails on the missing field and not on the signature.
        if (edit)
            edit(manifest);
        const std::string text = manifest.dump();
        write_manifest(text, updater::manifest_trusted_comment(version));
        return url_of(site() / "latest.json");
    }

    // Signs exactly the bytes it writes, so even broken JSON gets a matching signature. The
    // trusted comment is passed separately, which lets a case sign one version's manifest under
    // another version's comment.
    void write_manifest(const std::string& text, const std::string& comment)
    {
        write_file(site() / "latest.json", text);
        write_file(site() / "latest.json.minisig", signer.sign(text, comment));
    }

    // The running version is fixed at 0.9.1, the one SetUp() installs, so 0.9.2 is newer, 0.9.1 is
    // equal and 0.9.0 is older.
    [[nodiscard]] updater::ServiceSettings settings(const std::string& endpoint) const
    {
        return {endpoint, signer.setting(), server->ca_file.string(), root(), "0.9.1", downloads()};
    }

    // Reads the text of the link without following it, so the result is relative, such as
    // "versions/0.9.2".
    [[nodiscard]] fs::path current() const { return fs::read_symlink(root() / "current"); }

    static inline std::unique_ptr<http_bridge::testing::TestServer> server;
    shell::testing::TempDir dir;
    TestSigner signer;
    const std::chrono::milliseconds limit{20000};
};

TEST_F(UpdaterFixture, CheckOffersOnlyANewerSignedRelease)
{
    const std::string archive = tar_gz(release_entries("0.9.2"));
    const struct {
        const char* name;
        // Called inside the loop, just before the case's own check. The cases share one
        // latest.json, so preparing them all up front would leave only the last one's files on the
        // site.
        std::function<std::string()> prepare; // gives the endpoint
        const char* error; // nullptr: an offer (or nothing when `offered` is false)
        bool offered;
    } cases[] = {
        {"a newer release", [&] { return publish("0.9.2", archive); }, nullptr, true},
        {"404", [&] { return url_of(site() / "missing.json"); }, "answered 404", false},
        {"bad JSON",
            [&] {
                publish("0.9.2", archive);
                // The cut-off text is signed as it stands, so the signature matches and the
                // refusal has to come from reading the JSON.
                write_manifest("{\"version\": \"0.9", updater::manifest_trusted_comment("0.9.2"));
                return url_of(site() / "latest.json");
            },
            "cannot be read", false},
        {"an older release", [&] { return publish("0.9.0", archive); }, nullptr, false},
        {"the running release", [&] { return publish("0.9.1", archive); }, nullptr, false},
        {"no entry for the platform",
            [&] {
                return publish("0.9.2", archive, "", [](nlohmann::json& m) { m["platforms"].erase("linux-x86_64"); });
            },
            "offers nothing for linux-x86_64", false},
        {"no archive length",
            [&] {
                return publish(
                    "0.9.2", archive, "", [](nlohmann::json& m) { m["platforms"]["linux-x86_64"].erase("size"); });
            },
            "incomplete", false},
        {"a manifest changed after signing",
            [&] {
                const std::string endpoint = publish("0.9.2", archive);
                // A trailing space leaves the JSON valid and its meaning the same, so only a
                // signature over the exact bytes can notice the change.
                write_file(site() / "latest.json", read_file(site() / "latest.json") + " ");
                return endpoint;
            },
            "signature is not valid", false},
        {"a manifest signed for another version",
            [&] {
                publish("0.9.2", archive);
                // The bytes and their signature match, but the trusted comment names 0.9.3 while
                // the manifest says 0.9.2. The two versions must agree, or a signed manifest could
                // pass for another release.
                write_manifest(read_file(site() / "latest.json"), updater::manifest_trusted_comment("0.9.3"));
                return url_of(site() / "latest.json");
            },
            "for another release", false},
        {"too slow", [&] { return publish("0.9.2", archive) + "&delay=3000"; }, "Timeout", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        updater::Service service(settings(c.prepare()));
        // The slow case gets a limit shorter than its delay, the others 20 seconds so that a busy
        // machine does not fail them. The name is wrapped in std::string because == on two char
        // pointers compares addresses.
        const auto timeout = std::string(c.name) == "too slow" ? std::chrono::milliseconds(1000) : limit;
        auto checked = service.check(timeout, {{"Cache-Control", "no-cache"}});
        if (c.error != nullptr) {
            ASSERT_FALSE(checked);
            EXPECT_NE(checked.error().message.find(c.error), std::string::npos) << checked.error().message;
            continue;
        }
        ASSERT_TRUE(checked) << checked.error().message;
        // The result has two layers: the outer one tells whether the check worked, the optional
        // inside whether there is something to install. For 0.9.0 and 0.9.1 the check succeeds and
        // the optional is empty.
        ASSERT_EQ(checked->has_value(), c.offered);
        if (c.offered) {
            EXPECT_EQ((*checked)->version, "0.9.2");
            EXPECT_EQ((*checked)->notes, "Fixes <b>and</b> more.");
        }
    }
}

TEST_F(UpdaterFixture, CheckRefusesAnInstallThatCannotUpdateItself)
{
    auto plain = settings(publish("0.9.2", tar_gz(release_entries("0.9.2"))));
    // The site holds a valid, newer release, so the missing install root is the only reason left
    // to refuse.
    plain.install_root.reset();
    updater::Service service(plain);
    auto checked = service.check(limit, {});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, updater::not_available_text);
}

// The outcome of one download together with the events it reported, in the order they came.
struct Download {
    shell::Result<void> result;
    std::vector<updater::DownloadEvent> events;
    [[nodiscard]] std::uint64_t received() const
    {
        // The start value sets the type of the sum: a plain 0 would make std::accumulate add up in
        // int.
        return std::accumulate(events.begin(), events.end(), std::uint64_t{0},
            [](std::uint64_t sum, const updater::DownloadEvent& e) { return sum + e.chunk_length; });
    }
};

TEST_F(UpdaterFixture, DownloadVerifiesTheArchiveBeforeKeepingIt)
{
    // Big enough to arrive in many pieces.
    std::vector<Entry> entries = release_entries("0.9.2");
    std::string filler(3 * 1024 * 1024, '\0');
    // Fills the data with a fixed pattern, so each run packs the same content: i = 0 gives 0, i =
    // 1 gives 7919 % 251 = 138, i = 2 gives 15838 % 251 = 25.
    for (std::size_t i = 0; i < filler.size(); ++i)
        filler[i] = static_cast<char>((i * 7919) % 251);
    entries.push_back({"0.9.2/data.bin", filler});
    const std::string archive = tar_gz(entries);

    const struct {
        const char* name;
        std::string query;
        std::function<void()> spoil;
        const char* error;
        // The length the first event must carry. It is compared for successful downloads only,
        // since a case with an error leaves the loop body earlier.
        std::optional<std::uint64_t> announced;
    } cases[] = {
        {"whole", "", nullptr, nullptr, archive.size()},
        {"no length announced", "chunked", nullptr, nullptr, std::nullopt},
        {"truncated", "cut", nullptr, "cannot download", archive.size()},
        {"too slow", "delay=3000", nullptr, "Timeout", std::nullopt},
        {"a byte of the archive flipped", "",
            [&] {
                // This runs after check(), so the offer still describes the original archive.
                // Flipping one bit keeps the length the same, which leaves the signature to tell
                // the two files apart.
                std::string changed = archive;
                changed[changed.size() / 2] ^= 0x01;
                write_file(site() / "quillmark-0.9.2.tar.gz", changed);
            },
            "does not match the file", archive.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The query goes into the archive's address, not the manifest's. The check therefore runs
        // undisturbed, and a delay or a cut hits only the download.
        updater::Service service(settings(publish("0.9.2", archive, c.query)));
        auto offer = service.check(limit, {});
        ASSERT_TRUE(offer && offer->has_value());
        if (c.spoil)
            c.spoil();
        Download download;
        const auto timeout = std::string(c.name) == "too slow" ? std::chrono::milliseconds(1000) : limit;
        download.result = service.download(
            (*offer)->rid, timeout, [&download](updater::DownloadEvent e) { download.events.push_back(e); });
        // Checked before the cases split, so it holds for a finished download as well as for a
        // failed one.
        EXPECT_FALSE(fs::exists(downloads() / "0.9.2.tar.gz.partial")) << "no partial file stays";
        if (c.error != nullptr) {
            ASSERT_FALSE(download.result);
            EXPECT_NE(download.result.error().message.find(c.error), std::string::npos)
                << download.result.error().message;
            EXPECT_FALSE(fs::exists(downloads() / "0.9.2.tar.gz"));
            continue;
        }
        ASSERT_TRUE(download.result) << download.result.error().message;
        // At least the started event, one event in between and the finished one. The check is
        // fatal because front() and back() below need a list that is not empty.
        ASSERT_GE(download.events.size(), 3U);
        EXPECT_EQ(download.events.front().kind, updater::DownloadEvent::Kind::started);
        EXPECT_EQ(download.events.front().content_length, c.announced);
        EXPECT_EQ(download.events.back().kind, updater::DownloadEvent::Kind::finished);
        EXPECT_EQ(download.received(), archive.size()) << "the chunk lengths add up exactly";
        EXPECT_EQ(read_file(downloads() / "0.9.2.tar.gz"), archive);
        EXPECT_TRUE(service.close((*offer)->rid));
        EXPECT_FALSE(fs::exists(downloads() / "0.9.2.tar.gz")) << "closing releases the archive";
    }
}

TEST_F(UpdaterFixture, InstallRefusesEntriesLeadingOutOfTheVersion)
{
    // Each case adds one entry that leads out of versions/0.9.2 or names a place outside it. The
    // link 0.9.2/lib is resolved from versions/0.9.2, so "../../.." passes versions and the
    // install root and ends above them.
    const struct {
        const char* name;
        std::vector<Entry> extra;
    } cases[] = {
        {"dot dot", {{"0.9.2/../x", "escaped"}}},
        {"dot dot at the start", {{"../x", "escaped"}}},
        {"absolute path", {{"/tmp/qm-escaped", "escaped"}}},
        {"another version's folder", {{"0.9.1/bin/quillmark", "replaced"}}},
        {"symbolic link out", {{"0.9.2/lib", "../../..", Entry::Type::symlink}}},
        {"absolute symbolic link", {{"0.9.2/etc", "/etc", Entry::Type::symlink}}},
        {"hard link out", {{"0.9.2/passwd", "/etc/passwd", Entry::Type::hardlink}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> entries = release_entries("0.9.2");
        // The bad entry comes last, after a complete release. Refusing it must therefore also
        // leave nothing of the good entries before it, which the check for versions/0.9.2 covers.
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        write_file(dir.path() / "bad.tar.gz", tar_gz(entries));
        // Called directly, without the service, so this archive needs no manifest and no
        // signature: the entries alone decide.
        auto installed = updater::install_release(root(), "0.9.2", dir.path() / "bad.tar.gz", "0.9.1");
        ASSERT_FALSE(installed);
        EXPECT_EQ(current(), "versions/0.9.1") << "current unchanged";
        EXPECT_FALSE(fs::exists(root() / "versions/0.9.2"));
        EXPECT_EQ(read_file(root() / "versions/0.9.1/bin/quillmark"), "old");
        EXPECT_FALSE(fs::exists(dir.path() / "x"));
        EXPECT_FALSE(fs::exists("/tmp/qm-escaped"));
    }

    // A link that stays inside is fine, and set-id bits are dropped.
    std::vector<Entry> entries = release_entries("0.9.2");
    // A link target is resolved from the link's own folder, so "quillmark" means
    // 0.9.2/bin/quillmark and stays inside the version.
    entries.push_back({"0.9.2/bin/quillmark-alias", "quillmark", Entry::Type::symlink});
    write_file(dir.path() / "good.tar.gz", tar_gz(entries));
    auto installed = updater::install_release(root(), "0.9.2", dir.path() / "good.tar.gz", "0.9.1");
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(current(), "versions/0.9.2");
    // tar_gz() stores files with mode 04755: the set-user-id bit has to be gone, while the owner's
    // execute bit must remain or the program could not start.
    const auto perms = fs::status(root() / "versions/0.9.2/bin/quillmark").permissions();
    EXPECT_EQ(perms & fs::perms::set_uid, fs::perms::none);
    EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(fs::exists(root() / "versions/0.9.1")) << "the running version stays";
}

TEST_F(UpdaterFixture, FailedInstallKeepsTheArchiveAndARetrySucceeds)
{
    const std::string archive = tar_gz(release_entries("0.9.2"));
    updater::Service service(settings(publish("0.9.2", archive)));
    auto offer = service.check(limit, {});
    ASSERT_TRUE(offer && offer->has_value());
    ASSERT_TRUE(service.download((*offer)->rid, limit, [](updater::DownloadEvent) {}));

    // Something in the way of the new link: the switch fails.
    fs::create_directories(root() / ".current.new/blocker");
    auto failed = service.install((*offer)->rid);
    ASSERT_FALSE(failed);
    EXPECT_EQ(current(), "versions/0.9.1");
    EXPECT_TRUE(fs::exists(downloads() / "0.9.2.tar.gz")) << "the archive is kept for a retry";

    fs::remove_all(root() / ".current.new");
    // The same rid is used again without another check or download, so a failed install has to
    // leave both the offer and its archive usable.
    auto retried = service.install((*offer)->rid);
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(current(), "versions/0.9.2");
    // Read through the current link, which shows that the link leads to the new version's files
    // and not just that its text changed.
    EXPECT_EQ(read_file(root() / "current/VERSION"), "0.9.2\n");
    EXPECT_FALSE(fs::exists(downloads() / "0.9.2.tar.gz")) << "released once installed";
    EXPECT_FALSE(service.install((*offer)->rid)) << "nothing left to install";
}

TEST_F(UpdaterFixture, InstallRootIsRecognisedByItsShape)
{
    // The same program, copied to the root's own bin folder. It lies inside the install but not
    // under versions/<version>/bin, so no root may be derived from it below.
    fs::copy_file(root() / "versions/0.9.1/bin/quillmark", root() / "bin/quillmark");
    EXPECT_EQ(updater::install_root_of(root() / "versions/0.9.1/bin/quillmark"), fs::canonical(root()));
    // This path goes through the current link and must give the same root as the direct one. The
    // expected value is canonical because the temporary folder may itself be reached through
    // links.
    EXPECT_EQ(updater::install_root_of(root() / "current/bin/quillmark"), fs::canonical(root()));
    EXPECT_FALSE(updater::install_root_of(root() / "bin/quillmark"));
    fs::create_directories(dir.path() / "build/bin");
    write_file(dir.path() / "build/bin/quillmark", "dev");
    EXPECT_FALSE(updater::install_root_of(dir.path() / "build/bin/quillmark"));
}

} // namespace
