/*
 * Covers both directions of the command bridge. A request's path gives the command name and its
 * content type decides whether the body is parsed as JSON or kept as bytes; a request that fails
 * on the way yields a complete response instead of a call. The encoding half turns values, ready
 * JSON text, bytes and rejections into a status, headers and a body.
 */
#include <gtest/gtest.h>

#include "shell/core/ipc_codec.hpp"

namespace shell {
namespace {

// Builds a request that is well formed but for what the test passes in. The second header is
// written in mixed case so that a test can look it up in lower case. The body is copied by
// iterator range, which keeps zero bytes.
IpcRequest post(std::string path, std::string body, std::string content_type = "application/json")
{
    return {"POST", std::move(path), {{"Content-Type", std::move(content_type)}, {"QM-Vault-Handle", "h1"}},
        Bytes(body.begin(), body.end())};
}

std::string body_text(const IpcResponse& response)
{
    return std::string(response.body.begin(), response.body.end());
}

TEST(IpcCodec, DecodesJsonCallsWithTheCallerWindow)
{
    auto call = decode_ipc_request(post("/__ipc/vault_query", R"({"handle":"h","values":[]})"), "main");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "vault_query");
    EXPECT_EQ(call->window_label, "main");
    EXPECT_EQ(call->body_form, BodyForm::json);
    EXPECT_EQ(call->args["handle"], "h");
    EXPECT_EQ(call->headers.at("qm-vault-handle"), "h1") << "header names are compared in lower case";
}

// Percent escapes are decoded, so %3A becomes a colon and %7C a bar, but nothing else is tidied:
// the space from %20 stays at the end and capitals stay capitals. A name that differs in these
// ways remains a different name.
TEST(IpcCodec, DecodesNamesWithoutFoldingThem)
{
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/__ipc/plugin%3Ahttp%7Cfetch", "plugin:http|fetch"},
        {"/__ipc/vault_query%20", "vault_query "},
        {"/__ipc/Vault_Query", "Vault_Query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto call = decode_ipc_request(post(c.path, "{}"), "main");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->name, c.name);
    }
}

TEST(IpcCodec, KeepsRawBodiesAsBytes)
{
    // The length counts the zero byte, the ff byte and the seven characters of JSON. Without it
    // the string would end at the leading zero and be empty.
    std::string bytes("\x00\xff{\"a\":1}", 9);
    auto call = decode_ipc_request(post("/__ipc/vault_media_write", bytes, "application/octet-stream"), "main");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->body_form, BodyForm::raw);
    EXPECT_EQ(call->raw_body, Bytes(bytes.begin(), bytes.end()));
}

TEST(IpcCodec, AcceptsTheTwoBodyTypesWithParametersAndAnyCase)
{
    // Parameters after the semicolon, letter case and surrounding spaces make no difference to the
    // type.
    for (const char* type : {"application/json", "application/json; charset=UTF-8", " Application/JSON ",
             "application/json;charset=utf-8"}) {
        SCOPED_TRACE(type);
        auto call = decode_ipc_request(post("/__ipc/x", R"({"a":1})", type), "main");
        ASSERT_TRUE(call);
        EXPECT_EQ(call->body_form, BodyForm::json);
        EXPECT_EQ(call->args["a"], 1);
    }
    // The body would parse as JSON, yet it stays raw: the declared type decides, not the content.
    auto raw = decode_ipc_request(post("/__ipc/x", "{}", "Application/Octet-Stream"), "main");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body_form, BodyForm::raw);
}

TEST(IpcCodec, AnswersMalformedRequestsAtOnce)
{
    struct Case {
        const char* name;
        IpcRequest request;
        int status;
        // Only a part of the expected message, searched for below, so a case need not spell out
        // the parser's own wording.
        const char* text;
    };
    // Written out by hand because post() puts a Content-Type on each request it builds.
    const IpcRequest untyped{"POST", "/__ipc/vault_discard", {}, {}};
    // Several of the wrongly typed requests carry a body that is valid JSON, such as {} under
    // application/jsonx, so their refusal comes from the type alone. The empty form body likewise
    // gets the message about the type and not one about malformed JSON.
    const Case cases[] = {
        {"GET", {"GET", "/__ipc/x", {}, {}}, ipc_status_bad_method, "commands are called with POST"},
        {"bad escape", post("/__ipc/x%2", "{}"), ipc_status_rejected, "invalid command name"},
        {"bad hex", post("/__ipc/x%zz", "{}"), ipc_status_rejected, "invalid command name"},
        {"not JSON", post("/__ipc/x", "{nope"), ipc_status_rejected,
            "invalid arguments for command x: the body is not"},
        {"text after the value", post("/__ipc/x", "{} {}"), ipc_status_rejected, "the body is not valid JSON"},
        {"a repeated member", post("/__ipc/x", R"({"handle":"a","handle":"b"})"), ipc_status_rejected,
            "duplicate member name \"handle\""},
        {"a repeated nested member", post("/__ipc/x", R"({"v":[{"t":1,"t":2}]})"), ipc_status_rejected,
            "duplicate member name \"t\""},
        {"not the command path", post("/assets/x", "{}"), ipc_status_rejected, "not a command path"},
        // What HTML forms send, an empty one included, and a body sent without any type.
        {"urlencoded form", post("/__ipc/vault_discard", "", "application/x-www-form-urlencoded"), ipc_status_rejected,
            "invalid arguments for command vault_discard: the body must be sent as"},
        {"multipart form", post("/__ipc/vault_discard", "--b--\r\n", "multipart/form-data; boundary=b"),
            ipc_status_rejected, "the body must be sent as application/json or application/octet-stream"},
        {"plain text form smuggling JSON",
            post("/__ipc/capture_paths", R"({"paths":["/etc/passwd"],"x":"="})", "text/plain"), ipc_status_rejected,
            "invalid arguments for command capture_paths: the body must be sent as"},
        {"JSON under a look-alike type", post("/__ipc/x", "{}", "application/jsonx"), ipc_status_rejected,
            "the body must be sent as"},
        {"no type", untyped, ipc_status_rejected, "the body must be sent as"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = decode_ipc_request(c.request, "main");
        // Stops this test if a call came back, since error() may only be read when there is no
        // value.
        ASSERT_FALSE(call);
        EXPECT_EQ(call.error().status, c.status);
        // The message travels as a JSON string, so it is parsed before the search; in the raw body
        // the quotes around a member name would still be escaped.
        const auto text = nlohmann::json::parse(body_text(call.error()));
        ASSERT_TRUE(text.is_string()) << "the answer is a rejection string";
        EXPECT_NE(text.get<std::string>().find(c.text), std::string::npos) << text;
    }
}

TEST(IpcCodec, EncodesValuesBytesAndRejections)
{
    auto value = encode_ipc_response(nlohmann::json{{"a", 1}});
    EXPECT_EQ(value.status, ipc_status_ok);
    EXPECT_EQ(body_text(value), R"({"a":1})");

    // Text written ahead goes out as it stands, as a JSON answer like the document it stands for.
    const nlohmann::json document = {{"a", 1}, {"b", {"x", 2.5}}};
    auto text = encode_ipc_response(JsonText{document.dump()});
    EXPECT_EQ(text.status, value.status);
    EXPECT_EQ(text.headers, encode_ipc_response(document).headers);
    // A byte comparison, so the encoder must write a document just as dump() does, here
    // {"a":1,"b":["x",2.5]}. The inner braces make an array, not an object.
    EXPECT_EQ(text.body, encode_ipc_response(document).body);

    // A null result is sent as the four characters of the word, not as an empty body.
    auto null = encode_ipc_response(nlohmann::json(nullptr));
    EXPECT_EQ(body_text(null), "null");

    auto bytes = encode_ipc_response(Bytes{});
    EXPECT_EQ(bytes.status, ipc_status_ok);
    EXPECT_TRUE(bytes.body.empty());
    // Reads the first header, so the encoder has to put the content type there. With an empty
    // body, this is what marks the answer as bytes.
    EXPECT_EQ(bytes.headers.front().second, "application/octet-stream");

    auto rejected = encode_ipc_response(Rejection{"Save or clear \"it\""});
    EXPECT_EQ(rejected.status, ipc_status_rejected);
    // Parsing undoes the escaping of the inner quotes, which shows that the message arrives
    // unchanged.
    EXPECT_EQ(nlohmann::json::parse(body_text(rejected)), "Save or clear \"it\"");

    // Invalid UTF-8 (a Linux file name) must not fail the reply.
    auto odd = encode_ipc_response(nlohmann::json(std::string("name-\xff.txt")));
    // nlohmann's dump() throws on invalid UTF-8 unless given another error handler, so a plain
    // dump() in the encoder would fail here.
    EXPECT_EQ(odd.status, ipc_status_ok);
}

} // namespace
} // namespace shell
