#include <gtest/gtest.h>

#include "shell/core/ipc_codec.hpp"

namespace shell {
namespace {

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
    std::string bytes("\x00\xff{\"a\":1}", 9);
    auto call = decode_ipc_request(post("/__ipc/vault_media_write", bytes, "application/octet-stream"), "main");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->body_form, BodyForm::raw);
    EXPECT_EQ(call->raw_body, Bytes(bytes.begin(), bytes.end()));
}

TEST(IpcCodec, AnswersMalformedRequestsAtOnce)
{
    struct Case {
        const char* name;
        IpcRequest request;
        int status;
    };
    const Case cases[] = {
        {"GET", {"GET", "/__ipc/x", {}, {}}, ipc_status_bad_method},
        {"bad escape", post("/__ipc/x%2", "{}"), ipc_status_rejected},
        {"bad hex", post("/__ipc/x%zz", "{}"), ipc_status_rejected},
        {"not JSON", post("/__ipc/x", "{nope"), ipc_status_rejected},
        {"not the command path", post("/assets/x", "{}"), ipc_status_rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = decode_ipc_request(c.request, "main");
        ASSERT_FALSE(call);
        EXPECT_EQ(call.error().status, c.status);
        EXPECT_TRUE(nlohmann::json::parse(body_text(call.error())).is_string()) << "the answer is a rejection string";
    }
}

TEST(IpcCodec, EncodesValuesBytesAndRejections)
{
    auto value = encode_ipc_response(nlohmann::json{{"a", 1}});
    EXPECT_EQ(value.status, ipc_status_ok);
    EXPECT_EQ(body_text(value), R"({"a":1})");

    auto null = encode_ipc_response(nlohmann::json(nullptr));
    EXPECT_EQ(body_text(null), "null");

    auto bytes = encode_ipc_response(Bytes{});
    EXPECT_EQ(bytes.status, ipc_status_ok);
    EXPECT_TRUE(bytes.body.empty());
    EXPECT_EQ(bytes.headers.front().second, "application/octet-stream");

    auto rejected = encode_ipc_response(Rejection{"Save or clear \"it\""});
    EXPECT_EQ(rejected.status, ipc_status_rejected);
    EXPECT_EQ(nlohmann::json::parse(body_text(rejected)), "Save or clear \"it\"");

    // Invalid UTF-8 (a Linux file name) must not fail the reply.
    auto odd = encode_ipc_response(nlohmann::json(std::string("name-\xff.txt")));
    EXPECT_EQ(odd.status, ipc_status_ok);
}

} // namespace
} // namespace shell
