/*
 * Sends vault commands through the dispatcher and registry, as the page would, to a real vault in
 * a temporary directory, with the keyring replaced by one in memory. call and send end in
 * respond_together, which dispatches and then runs the main thread's queue until the answers are
 * in; describe turns each into text to compare. The fixture keeps the state that the commands use,
 * so a test can also reach the vault directly. Handles count up within a test: the first open
 * answers "1", the next "2". A refusal reads "rejected:" followed by its code or text.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "modules/host/tests/host_fakes.hpp"
#include "modules/vault/desktop_vault.hpp"
#include "modules/vault/vault_commands.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/ipc_codec.hpp"
#include "src/composition.hpp"
#include "vault-core/sql_value_json.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vault_core::VaultError;

// The keyring's stand-in: the vault key in memory, and a failure on request.
struct MemoryKeyring {
    // Empty while no key is stored. Tests reset it to play a key lost from the keyring.
    std::optional<std::string> key;
    // While set, load, create and clear answer this error before they touch the key.
    std::optional<VaultError> failure;
    // Counts the keys actually stored, so a test can show that a refused open made none or that a
    // lost key was not replaced.
    int creates = 0;
};

// The state owns this store, while the test shares the keyring behind it and can read or change
// the key between commands.
class MemorySecrets final : public vault_core::SecretStore {
public:
    explicit MemorySecrets(std::shared_ptr<MemoryKeyring> keyring)
        : m_keyring(std::move(keyring))
    {
    }
    vault_core::VaultResult<std::optional<vault_core::SecretBytes>> load() override
    {
        if (m_keyring->failure)
            return shell::fail(*m_keyring->failure);
        // No key is a successful load of nothing, not a failure. The difference shows in the
        // answers: a lost key gives MISSING_KEY, a failing keyring SECURE_STORAGE.
        if (!m_keyring->key)
            return std::optional<vault_core::SecretBytes>();
        return std::optional<vault_core::SecretBytes>(vault_core::SecretBytes::copy_of(*m_keyring->key));
    }
    vault_core::VaultResult<void> create(const vault_core::SecretBytes& key) override
    {
        if (m_keyring->failure)
            return shell::fail(*m_keyring->failure);
        ++m_keyring->creates;
        m_keyring->key = std::string(key.text());
        return {};
    }
    vault_core::VaultResult<void> clear() override
    {
        if (m_keyring->failure)
            return shell::fail(*m_keyring->failure);
        m_keyring->key.reset();
        return {};
    }

private:
    std::shared_ptr<MemoryKeyring> m_keyring;
};

// One answer, in a form that compares and prints well.
std::string describe(const shell::CommandResponse& response)
{
    // JSON held as a document and JSON already written out as text get the same form, so a test
    // compares what the page would read and not how the reply was built.
    if (const auto* value = std::get_if<json>(&response))
        return value->dump();
    if (const auto* text = std::get_if<shell::JsonText>(&response))
        return text->text;
    // The prefix keeps an empty raw reply, "bytes:", apart from a JSON null or an empty text.
    if (const auto* bytes = std::get_if<shell::Bytes>(&response))
        return "bytes:" + std::string(bytes->begin(), bytes->end());
    return "rejected:" + std::get<shell::Rejection>(response).text;
}

shell::CommandCall json_call(std::string name, json args = json::object())
{
    shell::CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.window_label = "main";
    return call;
}

// A media write carries its bytes as the raw body and its handle and identifier as headers, where
// the other commands take JSON arguments.
shell::CommandCall media_write_call(std::map<std::string, std::string> headers, std::string body)
{
    shell::CommandCall call;
    call.name = "vault_media_write";
    call.body_form = shell::BodyForm::raw;
    call.raw_body.assign(body.begin(), body.end());
    call.headers = std::move(headers);
    call.window_label = "main";
    return call;
}

class VaultCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/qm-vault-commands-XXXXXX";
        root = ::mkdtemp(name);
        // Only the path is set here. The directory must not exist yet, because tests check what
        // creates it or put something else in its place.
        vault_dir = root / "offline-vault";
        state = std::make_shared<vault::DesktopVaultState>(vault_dir, std::make_unique<MemorySecrets>(keyring));
        // The app and the fixture share one state, so what a test does through `state` acts on the
        // vault that the commands see.
        app.state.manage(state);
        ASSERT_TRUE(vault_commands::define(registry, host.services));
    }
    void TearDown() override { fs::remove_all(root); }

    // Sends every call at once, as the page may, and waits for all their answers on the main thread.
    std::vector<std::string> call_together(std::vector<shell::CommandCall> calls)
    {
        // Results stand in the order of the calls, whatever order the answers came in.
        std::vector<std::string> result;
        for (const auto& answer : respond_together(std::move(calls)))
            result.push_back(answer ? describe(*answer) : "<no answer>");
        return result;
    }

    std::vector<std::optional<shell::CommandResponse>> respond_together(std::vector<shell::CommandCall> calls)
    {
        // Shared with the reply callbacks, so an answer that comes after the deadline still writes
        // to live memory. Each call has its own slot, made beforehand.
        auto answers = std::make_shared<std::vector<std::optional<shell::CommandResponse>>>(calls.size());
        const shell::Dispatcher dispatcher(registry, app.handle);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // The name is read here, before the call is moved away in the dispatch below.
            shell::Reply reply(
                calls[i].name, [answers, i](shell::CommandResponse response) { (*answers)[i] = std::move(response); });
            EXPECT_TRUE(dispatcher.dispatch(std::move(calls[i]), reply));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto all_answered = [&] {
            for (const auto& answer : *answers)
                if (!answer)
                    return false;
            return true;
        };
        // The test's thread plays the main thread, so answers posted by background jobs arrive
        // while this loop runs the queue. Short slices let it look again every 10 ms; after 30
        // seconds a missing answer is left empty, and call_together shows it as "<no answer>"
        // instead of hanging.
        while (!all_answered() && std::chrono::steady_clock::now() < deadline)
            app.main_thread.run_pending_for(std::chrono::milliseconds(10));
        return *answers;
    }

    std::string call(std::string name, json args = json::object())
    {
        return call_together({json_call(std::move(name), std::move(args))}).front();
    }

    std::string send(shell::CommandCall command) { return call_together({std::move(command)}).front(); }

    fs::path root;
    fs::path vault_dir;
    std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
    std::shared_ptr<vault::DesktopVaultState> state;
    shell::testing::TestApp app;
    host_testing::FakeHost host;
    shell::CommandRegistry registry{shell::command_table()};
};

// Arguments for vault_query and vault_run. `values` is sent even when empty, because vault_query
// refuses a call without that key.
json statement(const std::string& handle, const std::string& sql, json values = json::array())
{
    return {{"handle", handle}, {"sql", sql}, {"values", std::move(values)}};
}

TEST_F(VaultCommandsTest, ExistsIsFalseOnAFreshStartAndCreatesNothing)
{
    EXPECT_EQ(call("vault_exists"), "false");
    EXPECT_FALSE(fs::exists(vault_dir)) << "asking must not create the directory";
    EXPECT_FALSE(keyring->key) << "asking must not make a key";

    // The handle is a JSON string, hence the inner quotes: the text 1, not a number.
    EXPECT_EQ(call("vault_open"), "\"1\"");
    EXPECT_EQ(call("vault_exists"), "true");
    struct stat info { };
    ASSERT_EQ(::stat(vault_dir.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: the directory must be open to
    // its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(VaultCommandsTest, ExistsRefusesADirectoryInPlaceOfTheDatabase)
{
    // Something does lie at the database's path, but it is no file, so neither true nor false
    // would be a fit answer.
    fs::create_directories(vault_dir / "vault.sqlite3");
    EXPECT_EQ(call("vault_exists"), "rejected:INVALID_PATH");
}

TEST_F(VaultCommandsTest, OpeningTwiceIsAlreadyOpen)
{
    EXPECT_EQ(call("vault_open"), "\"1\"");
    // The refused open must leave the first handle working, which the query after it shows.
    EXPECT_EQ(call("vault_open"), "rejected:ALREADY_OPEN");
    EXPECT_EQ(call("vault_query", statement("1", "SELECT 1 AS one")), R"([{"one":{"kind":"integer","value":1}}])");
}

TEST_F(VaultCommandsTest, QueriesSentTogetherBothSucceed)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE notes(id INTEGER, body TEXT)"}}), "null");
    ASSERT_EQ(call("vault_run",
                  statement("1", "INSERT INTO notes VALUES (?, ?)", json::array({{"integer", 7}, {"text", "hé"}}))),
        "null");

    // Each value names its kind, and a row's keys come out sorted: body stands before id although
    // the statement selects id first.
    const std::string rows = R"([{"body":{"kind":"text","value":"hé"},"id":{"kind":"integer","value":7}}])";
    // Both calls are dispatched before either answer is awaited, so they may meet at the vault's
    // lock. The later one must wait its turn, not fail.
    const auto answers = call_together({json_call("vault_query", statement("1", "SELECT id, body FROM notes")),
        json_call("vault_query", statement("1", "SELECT id, body FROM notes"))});
    EXPECT_EQ(answers, (std::vector<std::string>{rows, rows}));
}

// Query replies are written straight from the rows; the page must get byte for byte what a JSON document of the
// same rows gives: escapes, reals, integer limits, blobs, a repeated column name.
TEST_F(VaultCommandsTest, QueryRepliesCarryTheBytesOfTheRowsDocument)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    // The first query gathers the awkward values: 9007199254740991 is 2^53 - 1, the end of the
    // range in which a double holds every integer exactly, char() adds characters that need
    // escapes or several bytes, and the name n occurs twice. The second has a quoted and an empty
    // column name, with kinds that change from row to row. The third has no rows.
    const std::vector<std::string> queries = {
        "SELECT NULL AS n, 9007199254740991 AS big, -9007199254740991 AS small, 3.0 AS r, -0.0 AS z, 0.1 AS tenth, "
        "1e300 AS huge, 'quote \" \\ / ' || char(1, 9, 10, 127, 8232, 233, 128512) AS t, "
        "x'00fffe' AS b, zeroblob(0) AS e, 2 AS n",
        "SELECT column1 AS \"a \"\"quoted\"\" name\", column2 AS \"\" FROM (VALUES (1, 'x'), (2.5, NULL), "
        "(x'01', ''))",
        "SELECT 1 AS one WHERE 0",
    };
    for (const std::string& sql : queries) {
        const auto answer = respond_together({json_call("vault_query", statement("1", sql))}).front();
        ASSERT_TRUE(answer);
        // Fetches the reference rows straight from the vault, past the command, so that the
        // document built from them is independent of the reply under test.
        auto rows = state->access([&](vault_core::Vault& vault) { return vault.query("1", sql, {}); });
        ASSERT_TRUE(rows) << sql;
        const shell::IpcResponse expected = shell::encode_ipc_response(vault_core::to_json(*rows));
        // Both sides are compared in their encoded form, so a difference in status or headers
        // fails as well as one in the body.
        const shell::IpcResponse sent = shell::encode_ipc_response(*answer);
        EXPECT_EQ(sent.status, expected.status) << sql;
        EXPECT_EQ(sent.headers, expected.headers) << sql;
        EXPECT_EQ(
            std::string(sent.body.begin(), sent.body.end()), std::string(expected.body.begin(), expected.body.end()))
            << sql;
    }
}

// What a hostile page would send: the engine functions that hand out or take code addresses, or act outside the
// statement, with bound arguments. Each statement is refused before any of it runs; the vault works on after.
TEST_F(VaultCommandsTest, RefusedEngineFunctionsRunNothing)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE t(note TEXT)"}}), "null");
    const json name = json::array({{"text", "simple"}});
    // The integer is below 2^53 and so a valid value to bind; the refusal has to come from the
    // function in the statement.
    const json name_and_address = json::array({{"text", "simple"}, {"integer", 140737488355328}});
    struct Case {
        const char* command;
        const char* sql;
        json values;
    };
    // Reads go through vault_query and inserts through vault_run, so both commands must refuse.
    // The inserts aim at `t`, where a statement that did run would leave a row.
    const Case cases[] = {
        {"vault_query", "SELECT fts3_tokenizer(?)", name},
        {"vault_run", "INSERT INTO t VALUES (fts3_tokenizer(?, ?))", name_and_address},
        {"vault_query", "SELECT fts5(?)", name},
        {"vault_run", "INSERT INTO t VALUES (sqlcipher_export(?))", json::array({{"text", "main"}})},
        {"vault_run", "INSERT INTO t VALUES (sqlite_log(1, ?))", name},
        {"vault_query", "SELECT load_extension(?)", json::array({{"text", "/tmp/x.so"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(call(c.command, statement("1", c.sql, c.values)), "rejected:SQL");
    }
    // The same function with its argument written into the text, for the command that takes no
    // values.
    EXPECT_EQ(call("vault_execute", {{"handle", "1"}, {"sql", "SELECT fts3_tokenizer('simple')"}}), "rejected:SQL");
    // The handle still works after the refusals, and this row must be the only one: none of the
    // refused inserts left anything.
    ASSERT_EQ(call("vault_run", statement("1", "INSERT INTO t VALUES (?)", json::array({{"text", "after"}}))), "null");
    EXPECT_EQ(
        call("vault_query", statement("1", "SELECT note FROM t")), R"([{"note":{"kind":"text","value":"after"}}])");
}

TEST_F(VaultCommandsTest, PageLoadClosesTheVaultAndStalesItsHandle)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE t(x INTEGER)"}}), "null");
    // A transaction the old page left open is rolled back by the close.
    ASSERT_EQ(call("vault_execute", {{"handle", "1"}, {"sql", "BEGIN; INSERT INTO t VALUES (1);"}}), "null");

    // Closes the vault from outside the commands, by the hook that runs when a window starts to
    // load a page.
    composition::on_page_load_started(app.handle, "main");

    EXPECT_EQ(call("vault_query", statement("1", "SELECT count(*) AS n FROM t")), "rejected:CLOSED");
    // A reopened vault has a new handle, so a page that still holds "1" cannot reach what the next
    // page opened. The count of 0 below shows that the unfinished insert was rolled back.
    EXPECT_EQ(call("vault_open"), "\"2\"");
    EXPECT_EQ(
        call("vault_query", statement("2", "SELECT count(*) AS n FROM t")), R"([{"n":{"kind":"integer","value":0}}])");
    // A close through the old handle must fail and leave the vault open under "2"; the close after
    // it succeeds only if it did.
    EXPECT_EQ(call("vault_close", {{"handle", "1"}}), "rejected:CLOSED");
    EXPECT_EQ(call("vault_close", {{"handle", "2"}}), "null");
}

TEST_F(VaultCommandsTest, MediaWriteRefusesABadRequestAndWritesNothing)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    struct Case {
        const char* name;
        shell::CommandCall call;
    };
    // Both headers are good here, so the form of the body is the one reason left for a refusal.
    shell::CommandCall json_body = media_write_call({{"qm-vault-handle", "1"}, {"qm-attachment-id", "a1"}}, "");
    json_body.body_form = shell::BodyForm::json;
    json_body.args = {{"bytes", "abc"}};
    std::vector<Case> cases;
    cases.push_back({"no identifier header", media_write_call({{"qm-vault-handle", "1"}}, "abc")});
    cases.push_back({"no handle header", media_write_call({{"qm-attachment-id", "a1"}}, "abc")});
    // The handle would be right without the line break, so this case shows that the text is not
    // trimmed before it is compared.
    cases.push_back({"handle with a line break",
        media_write_call({{"qm-vault-handle", "1\n"}, {"qm-attachment-id", "a1"}}, "abc")});
    // Joined to the media directory, this identifier would lead to a file outside it.
    cases.push_back({"identifier naming a path",
        media_write_call({{"qm-vault-handle", "1"}, {"qm-attachment-id", "../a1"}}, "abc")});
    cases.push_back({"identifier with a control character",
        media_write_call({{"qm-vault-handle", "1"}, {"qm-attachment-id", "a\x01"}}, "abc")});
    // The two bytes are one accented letter in UTF-8: valid text, yet refused, since identifiers
    // must be ASCII.
    cases.push_back({"identifier beyond ASCII",
        media_write_call({{"qm-vault-handle", "1"}, {"qm-attachment-id", "a\xc3\xa9"}}, "abc")});
    cases.push_back(
        {"identifier with a tab", media_write_call({{"qm-vault-handle", "1"}, {"qm-attachment-id", "a\t1"}}, "abc")});
    cases.push_back({"a JSON body", json_body});
    for (auto& c : cases) {
        // The cases expect the same code, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(std::move(c.call)), "rejected:INVALID_VALUE");
    }
    const fs::path media = vault_dir / "media";
    // The directory may or may not have been made by now; in either case no file, whole or
    // partial, may be left in it.
    EXPECT_TRUE(!fs::exists(media) || fs::is_empty(media));
}

TEST_F(VaultCommandsTest, MediaItemsRoundTripAsRawBytes)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    // The length is given because the item begins with a zero byte, at which a plain C string
    // would end.
    const std::string item("\x00\xff sealed\n", 9);
    const std::map<std::string, std::string> headers{{"qm-vault-handle", "1"}, {"qm-attachment-id", "att-1"}};
    EXPECT_EQ(send(media_write_call(headers, item)), "null");
    EXPECT_EQ(call("vault_media_read", {{"handle", "1"}, {"attachmentId", "att-1"}}), "bytes:" + item);
    EXPECT_EQ(call("vault_media_read", {{"handle", "1"}, {"attachmentId", "absent"}}), "bytes:")
        << "an absent item is zero bytes, not null";

    EXPECT_EQ(send(media_write_call({{"qm-vault-handle", "1"}, {"qm-attachment-id", "att-2"}}, "two")), "null");
    // Retain takes the list of items to keep and removes the others: att-1 goes, while att-2 stays
    // until the delete below.
    EXPECT_EQ(call("vault_media_retain", {{"handle", "1"}, {"attachmentIds", {"att-2"}}}), "null");
    EXPECT_EQ(call("vault_media_read", {{"handle", "1"}, {"attachmentId", "att-1"}}), "bytes:");
    // Deleting an identifier that was never written is no error, so the whole list succeeds.
    EXPECT_EQ(call("vault_media_delete", {{"handle", "1"}, {"attachmentIds", {"att-2", "never-written"}}}), "null");
    EXPECT_EQ(call("vault_media_read", {{"handle", "1"}, {"attachmentId", "att-2"}}), "bytes:");

    EXPECT_EQ(send(media_write_call({{"qm-vault-handle", "1"}, {"qm-attachment-id", "att-3"}}, "three")), "null");
    EXPECT_EQ(call("vault_media_clear", {{"handle", "1"}}), "null");
    EXPECT_EQ(call("vault_media_read", {{"handle", "1"}, {"attachmentId", "att-3"}}), "bytes:");
    // The handle is checked for media too: "2" was not given out in this test.
    EXPECT_EQ(
        send(media_write_call({{"qm-vault-handle", "2"}, {"qm-attachment-id", "att-4"}}, "x")), "rejected:CLOSED");
}

TEST_F(VaultCommandsTest, OpenRefusesASymbolicLinkInPlaceOfTheDirectory)
{
    const fs::path target = root / "target";
    fs::create_directory(target);
    // Set with chmod because the umask may alter the mode at creation. 0755 differs from the 0700
    // that a vault directory gets, so a change made through the link would show below.
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    fs::create_directory_symlink(target, vault_dir);

    EXPECT_EQ(call("vault_open"), "rejected:INVALID_PATH");
    // The link must be left as it was, neither followed nor replaced by a directory.
    EXPECT_TRUE(fs::is_symlink(vault_dir));
    EXPECT_TRUE(fs::is_empty(target));
    struct stat info { };
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // The path is refused before a key is made, so the keyring gains no key without a database.
    EXPECT_EQ(keyring->creates, 0);
}

TEST_F(VaultCommandsTest, KeyringFailuresAndALostKeyKeepTheDatabase)
{
    keyring->failure = VaultError::SECURE_STORAGE;
    EXPECT_EQ(call("vault_open"), "rejected:SECURE_STORAGE");
    keyring->failure.reset();

    // A failed open uses up no handle: the first one that succeeds still answers "1". It also
    // stores the key that is taken away below.
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(call("vault_close", {{"handle", "1"}}), "null");
    // Now the database exists without its key.
    keyring->key.reset();
    // The open must fail and not start afresh: a new key could not read the existing database, and
    // storing one would hide the loss.
    EXPECT_EQ(call("vault_open"), "rejected:MISSING_KEY");
    EXPECT_EQ(keyring->creates, 1) << "a lost key is never replaced by a new one";
    EXPECT_EQ(call("vault_exists"), "true");
}

TEST_F(VaultCommandsTest, DiscardRemovesTheDatabaseAndItsKey)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    // Discard takes no handle and works while the vault is open.
    EXPECT_EQ(call("vault_discard"), "null");
    EXPECT_EQ(call("vault_exists"), "false");
    EXPECT_FALSE(keyring->key);
    EXPECT_EQ(call("vault_query", statement("1", "SELECT 1")), "rejected:CLOSED");
    // Opening after a discard makes a new vault, but the numbering goes on, so the handle of the
    // discarded one does not become valid again.
    EXPECT_EQ(call("vault_open"), "\"2\"");
}

TEST_F(VaultCommandsTest, MistypedValuesFailAsArgumentsBeforeTheVault)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    // The value says integer but holds text. The answer names the argument at fault and is not a
    // vault code such as SQL or INVALID_VALUE, because conversion fails before the vault is asked.
    const std::string answer = call("vault_run", statement("1", "SELECT ?", json::array({{"integer", "seven"}})));
    EXPECT_TRUE(answer.starts_with("rejected:invalid args `values` for command `vault_run`")) << answer;
    // A missing key has a text of its own, different from that of a key with a wrong value.
    EXPECT_EQ(call("vault_query", {{"handle", "1"}, {"sql", "SELECT 1"}}),
        "rejected:command vault_query missing required key values");
}

TEST_F(VaultCommandsTest, AQueryAnswersItsRowsInTheFormAskedFor)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    // The columns are selected as b, a, c, d but answered in name order in both forms. From the
    // first row to the second, c goes from null to real and d from blob to null, so a kind belongs
    // to the value and not to the column.
    const std::string sql = "SELECT 2 AS b, 'x' AS a, NULL AS c, x'01ff' AS d UNION ALL SELECT 3, 'y', 0.5, NULL";
    const std::string objects = R"([{"a":{"kind":"text","value":"x"},"b":{"kind":"integer","value":2},)"
                                R"("c":{"kind":"null"},"d":{"kind":"blob","value":"Af8="}},)"
                                R"({"a":{"kind":"text","value":"y"},"b":{"kind":"integer","value":3},)"
                                R"("c":{"kind":"real","value":0.5},"d":{"kind":"null"}}])";
    const auto with_form = [&](json form) {
        json args = statement("1", sql);
        args["form"] = std::move(form);
        return call("vault_query", std::move(args));
    };
    EXPECT_EQ(call("vault_query", statement("1", sql)), objects);
    EXPECT_EQ(with_form("objects"), objects);
    // This form names the columns once and writes values bare. A blob keeps its tagged form, since
    // its base64 text could not be told from a text value.
    EXPECT_EQ(with_form("arrays"),
        R"({"columns":["a","b","c","d"],"rows":[["x",2,null,{"kind":"blob","value":"Af8="}],["y",3,0.5,null]]})");
    // Without rows the arrays form still names its columns; the objects form has no place for
    // them, as it holds names only inside rows.
    EXPECT_EQ(call("vault_query",
                  [&] {
                      json args = statement("1", "SELECT 1 AS one WHERE 0");
                      args["form"] = "arrays";
                      return args;
                  }()),
        R"({"columns":["one"],"rows":[]})");

    const std::string unknown = with_form("xml");
    EXPECT_TRUE(unknown.starts_with("rejected:invalid args `form` for command `vault_query`")) << unknown;
    // A form of the wrong JSON type is refused like an unknown name.
    EXPECT_TRUE(with_form(1).starts_with("rejected:")) << with_form(1);
}

json batch(const std::string& handle, json statements)
{
    return {{"handle", handle}, {"statements", std::move(statements)}};
}

// The id is the primary key, so inserting one a second time is how these tests make a batch fail
// midway. Blob values travel as base64 text.
json insert_note(std::int64_t id)
{
    return {{"sql", "INSERT INTO notes(id, body) VALUES (?, ?)"},
        {"values", json::array({{"integer", id}, {"blob", "aGk="}})}};
}

TEST_F(VaultCommandsTest, BatchCommitsAllOrRejectsNamingTheFailingStatement)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(
        call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body)"}}), "null");
    EXPECT_EQ(call("vault_batch", batch("1", json::array({insert_note(1), insert_note(2)}))), "null");
    // Statements count from 0: number 1 repeats id 1 and fails. Row 3, already inserted by
    // statement 0, is undone with it, and row 4 is not kept either.
    EXPECT_EQ(call("vault_batch", batch("1", json::array({insert_note(3), insert_note(1), insert_note(4)}))),
        "rejected:SQL at statement 1");
    // A batch may not end its own transaction. If the COMMIT ran, the insert before it would be
    // kept however the batch ended.
    EXPECT_EQ(
        call("vault_batch", batch("1", json::array({insert_note(3), {{"sql", "COMMIT"}, {"values", json::array()}}}))),
        "rejected:SQL at statement 1");
    // 9007199254740992 is 2^53, one past the range in which a double holds every integer exactly.
    // The code is INVALID_VALUE and not SQL because the bound value is at fault, not the
    // statement.
    EXPECT_EQ(
        call("vault_batch",
            batch("1", json::array({{{"sql", "SELECT ?"}, {"values", json::array({{"integer", 9007199254740992}})}}}))),
        "rejected:INVALID_VALUE at statement 0");
    // A wrong handle is refused for the batch as a whole, so no statement is named.
    EXPECT_EQ(call("vault_batch", batch("2", json::array({insert_note(3)}))), "rejected:CLOSED");
    // Rows 1 and 2 of the first batch are all that is left; the failed batches tried to add 3 and
    // 4.
    EXPECT_EQ(call("vault_query", statement("1", "SELECT id FROM notes ORDER BY id")),
        R"([{"id":{"kind":"integer","value":1}},{"id":{"kind":"integer","value":2}}])");
}

TEST_F(VaultCommandsTest, ABatchWithAReadAnswersItsRowsAndAFailedReadUndoesTheBatch)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(
        call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body)"}}), "null");
    // Adds a `read` to a batch: one query that runs after the statements and whose rows become the
    // answer in place of null.
    const auto with_read = [](json statements, json read) {
        json args = batch("1", std::move(statements));
        args["read"] = std::move(read);
        return args;
    };
    const auto read_of = [](const std::string& sql) { return json{{"sql", sql}, {"values", json::array()}}; };
    const json count = read_of("SELECT count(*) AS n FROM notes");
    // The count of 2 includes both inserts, so the read sees what its own batch wrote.
    EXPECT_EQ(call("vault_batch", with_read(json::array({insert_note(1), insert_note(2)}), count)),
        R"([{"n":{"kind":"integer","value":2}}])");
    // A null read is no read, as for every optional argument.
    EXPECT_EQ(call("vault_batch", with_read(json::array({insert_note(3)}), nullptr)), "null");
    // The read is numbered after the last statement: with one insert at 0 it is statement 1. It
    // may not write, and when it fails the insert of 4 is undone as well.
    EXPECT_EQ(call("vault_batch", with_read(json::array({insert_note(4)}), read_of("DELETE FROM notes"))),
        "rejected:SQL at statement 1");
    EXPECT_EQ(call("vault_batch", with_read(json::array({insert_note(4)}), read_of("SELECT * FROM missing"))),
        "rejected:SQL at statement 1");

    const std::string prefix = "rejected:invalid args `read` for command `vault_batch`: ";
    // The first case fixes only the argument's name, the others the whole reason. They are looked
    // for anywhere in the answer, so both kinds fit one check.
    const std::vector<std::pair<json, std::string>> malformed = {
        {json::array({"SELECT 1"}), "invalid args `read`"},
        {json{{"sql", 7}, {"values", json::array()}}, prefix + "sql must be a string"},
        {json{{"sql", "SELECT 1"}}, prefix + "values missing"},
        {json{{"sql", "SELECT ?"}, {"values", json::array({{"blob", "a"}})}}, prefix + "values: invalid blob"},
    };
    for (const auto& [read, expected] : malformed) {
        SCOPED_TRACE(read.dump());
        const std::string answer = call("vault_batch", with_read(json::array({insert_note(5)}), read));
        EXPECT_NE(answer.find(expected), std::string::npos) << answer;
    }
    // Ids 4 and 5 are missing, since failed and malformed reads keep nothing of their batches. Row
    // 3 came with the null read and stayed.
    EXPECT_EQ(call("vault_query", statement("1", "SELECT group_concat(id) AS ids FROM notes")),
        R"([{"ids":{"kind":"text","value":"1,2,3"}}])");
}

TEST_F(VaultCommandsTest, AGuardedBatchRunsOnlyWhileTheVaultIsUnchangedSinceItsMark)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(
        call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body)"}}), "null");
    const json ids = {{"sql", "SELECT group_concat(id) AS ids FROM notes"}, {"values", json::array()}};
    // Sends a batch with a mark in `guard`: the batch runs only if the vault still stands where it
    // stood when the mark was taken. The shared read lists the ids kept so far.
    const auto guarded = [&](json statements, const json& mark) {
        json args = batch("1", std::move(statements));
        args["read"] = ids;
        args["guard"] = mark;
        return call("vault_batch", args);
    };
    // The first mark is read as the page reads it: in a statement of its own.
    const json first = json::parse(call("vault_query",
        statement("1", "SELECT total_changes() AS changes, data_version AS version FROM pragma_data_version")))[0];
    // SQLite's total_changes() counts the rows changed through this connection, and data_version
    // moves when another connection commits, so together they show writes from both sides. The
    // second is selected as `version` but sent as dataVersion.
    const json mark = {{"changes", first["changes"]["value"]}, {"dataVersion", first["version"]["value"]}};

    // A guarded batch with a read answers an object with its rows and a new mark, where an
    // unguarded one answers the bare rows.
    const json kept = json::parse(guarded(json::array({insert_note(1)}), mark));
    EXPECT_EQ(kept["rows"].dump(), R"([{"ids":{"kind":"text","value":"1"}}])");
    // Nothing wrote since: the mark it answered lets the next batch run, and that one answers a mark again.
    const json next = json::parse(guarded(json::array({insert_note(2)}), kept["mark"]));
    EXPECT_EQ(next["rows"].dump(), R"([{"ids":{"kind":"text","value":"1,2"}}])");
    // The batch's own insert moves the mark, so the next batch has to use the mark just answered
    // and not the one it sent.
    EXPECT_NE(next["mark"], kept["mark"]);

    // A write outside the guarded batches moves the mark: the batch behind it keeps nothing.
    ASSERT_EQ(call("vault_run", statement("1", "UPDATE notes SET body = NULL WHERE id = 1")), "null");
    // The update changed one row, so the vault's count of changes is now one above that in
    // next["mark"]. The oldest mark, tried next, is further behind still.
    EXPECT_EQ(guarded(json::array({insert_note(3)}), next["mark"]), "rejected:STALE");
    EXPECT_EQ(guarded(json::array({insert_note(3)}), mark), "rejected:STALE");
    // A batch that failed and was undone moves it too: no mark survives a write it cannot vouch for.
    const json current = json::parse(call("vault_query",
        statement("1", "SELECT total_changes() AS changes, data_version AS version FROM pragma_data_version")))[0];
    // Taken after the update, so this mark is current and only the failing batch below can make it
    // stale.
    const json fresh = {{"changes", current["changes"]["value"]}, {"dataVersion", current["version"]["value"]}};
    // Statement 1 repeats id 1, so the insert of 4 is rolled back. SQLite does not turn
    // total_changes() back with a rollback, which is why `fresh` no longer matches although the
    // rows are the same.
    EXPECT_EQ(
        call("vault_batch", batch("1", json::array({insert_note(4), insert_note(1)}))), "rejected:SQL at statement 1");
    EXPECT_EQ(guarded(json::array({insert_note(5)}), fresh), "rejected:STALE");
    EXPECT_EQ(call("vault_query", statement("1", "SELECT group_concat(id) AS ids FROM notes")),
        R"([{"ids":{"kind":"text","value":"1,2"}}])");
}

TEST_F(VaultCommandsTest, ARefetchableBatchIsKeptAsAnyOtherAndAnUnknownKindFailsAsAnArgumentBeforeTheVault)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(
        call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body)"}}), "null");
    const json ids = {{"sql", "SELECT group_concat(id) AS ids FROM notes"}, {"values", json::array()}};

    // With neither read nor guard, a batch with this kind answers null, the same as one without a
    // kind.
    json plain = batch("1", json::array({insert_note(1)}));
    plain["kind"] = "refetchable";
    EXPECT_EQ(call("vault_batch", plain), "null");
    // Read after the first batch: a mark taken before it would be stale for the guarded one.
    const json first = json::parse(call("vault_query",
        statement("1", "SELECT total_changes() AS changes, data_version AS version FROM pragma_data_version")))[0];
    json guarded = batch("1", json::array({insert_note(2)}));
    guarded["kind"] = "refetchable";
    guarded["read"] = ids;
    guarded["guard"] = {{"changes", first["changes"]["value"]}, {"dataVersion", first["version"]["value"]}};
    EXPECT_EQ(json::parse(call("vault_batch", guarded))["rows"].dump(), R"([{"ids":{"kind":"text","value":"1,2"}}])");

    // The kind must match exactly: another name, a capital letter, an empty text, a trailing space
    // and a number are refused.
    for (const json& kind : {json("durable"), json("Refetchable"), json(""), json("refetchable "), json(7)}) {
        SCOPED_TRACE(kind.dump());
        json args = batch("1", json::array({insert_note(3)}));
        args["kind"] = kind;
        const std::string answer = call("vault_batch", args);
        EXPECT_TRUE(answer.starts_with("rejected:invalid args `kind` for command `vault_batch`")) << answer;
    }
    // Id 3 is missing, so a batch with an unknown kind is not run under some default kind.
    EXPECT_EQ(call("vault_query", statement("1", "SELECT group_concat(id) AS ids FROM notes")),
        R"([{"ids":{"kind":"text","value":"1,2"}}])");
}

TEST_F(VaultCommandsTest, AMalformedGuardFailsAsAnArgumentBeforeTheVault)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(
        call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body)"}}), "null");
    const std::string expected = "rejected:invalid args `guard` for command `vault_batch`: ";
    // A guard must be an object with two non-negative integers and nothing else. The list breaks
    // this with an array, a missing key, a number sent as text, a negative, a fraction, an extra
    // key and a statement in place of a mark.
    const std::vector<json> guards = {
        json::array({1, 2}),
        json{{"changes", 1}},
        json{{"changes", 1}, {"dataVersion", "2"}},
        json{{"changes", -1}, {"dataVersion", 2}},
        json{{"changes", 1.5}, {"dataVersion", 2}},
        json{{"changes", 1}, {"dataVersion", 2}, {"sql", "DELETE FROM notes"}},
        json{{"sql", "SELECT 1"}, {"values", json::array()}},
    };
    for (const json& guard : guards) {
        SCOPED_TRACE(guard.dump());
        // The statements themselves are good, so the guard is the one thing that can fail, and a
        // row in the final count would mean that it was ignored.
        json args = batch("1", json::array({insert_note(1)}));
        args["guard"] = guard;
        EXPECT_TRUE(call("vault_batch", args).starts_with(expected));
    }
    EXPECT_EQ(call("vault_query", statement("1", "SELECT count(*) AS n FROM notes")),
        R"([{"n":{"kind":"integer","value":0}}])");
}

TEST_F(VaultCommandsTest, MalformedBatchesFailAsArgumentsBeforeTheVault)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ASSERT_EQ(
        call("vault_execute", {{"handle", "1"}, {"sql", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body)"}}), "null");
    const std::string prefix = "rejected:invalid args `statements` for command `vault_batch`: ";
    struct Case {
        json statements;
        std::string expected;
    };
    // The index counts from 0 and names the bad statement, so a good one followed by a bad one
    // gives "statement 1". A list of 1001 is one over the limit and is refused as a whole, without
    // an index.
    const std::vector<Case> cases = {
        {json::array({insert_note(1), "DELETE FROM notes"}), "statement 1: must be an object with sql and values"},
        {json::array({{{"sql", 7}, {"values", json::array()}}}), "statement 0: sql must be a string"},
        {json::array({{{"sql", "DELETE FROM notes"}}}), "statement 0: values missing"},
        {json::array({insert_note(1), {{"sql", "SELECT ?"}, {"values", json::array({{"blob", "a"}})}}}),
            "statement 1: values: invalid blob"},
        {json::array({{{"sql", "SELECT ?"}, {"values", json::object()}}}), "statement 0: values: "},
        {json(std::vector<json>(1001, insert_note(1))), "more than 1000 statements"},
    };
    for (const Case& c : cases) {
        const std::string answer = call("vault_batch", batch("1", c.statements));
        // Only the start is compared, since one case expects a text that breaks off after "values:
        // " and leaves the detail open.
        EXPECT_TRUE(answer.starts_with(prefix + c.expected)) << answer;
    }
    // Here `statements` is no list at all. The test asks that it is rejected but does not fix the
    // text.
    EXPECT_EQ(call("vault_batch", {{"handle", "1"}, {"statements", "INSERT"}}).rfind("rejected:", 0), 0u);
    EXPECT_EQ(call("vault_query", statement("1", "SELECT count(*) AS n FROM notes")),
        R"([{"n":{"kind":"integer","value":0}}])");
}

TEST_F(VaultCommandsTest, AnOperationThatThrowsPoisonsTheVaultForTheRestOfTheRun)
{
    ASSERT_EQ(call("vault_open"), "\"1\"");
    ::testing::internal::CaptureStderr();
    // Goes past the commands, because the exception has to come from inside access, while the
    // vault's lock is held.
    auto thrown = state->access([](vault_core::Vault&) -> vault_core::VaultResult<void> {
        throw std::runtime_error("a failure inside the lock");
    });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), VaultError::CLOSED);
    // The returned code says only CLOSED, so this line on stderr is where the cause can still be
    // read.
    EXPECT_NE(log.find("[vault] an operation threw; the vault stays closed for this run: a failure inside the lock"),
        std::string::npos)
        << log;

    // Asking whether a vault exists needs no open one, yet it is refused too: access turns every
    // operation away before it reaches the vault.
    EXPECT_EQ(call("vault_exists"), "rejected:CLOSED");
    EXPECT_EQ(call("vault_query", statement("1", "SELECT 1")), "rejected:CLOSED");
    state->close(); // returns without touching the vault
    // Opening again is no way out: nothing resets the flag, so only a new state, made in the next
    // run, has a working vault.
    EXPECT_EQ(call("vault_open"), "rejected:CLOSED");
}

} // namespace
