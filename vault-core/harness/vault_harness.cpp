// Runs the front end's SQL against a real encrypted vault, for the front end's tests.
//
// Usage: qm_vault_harness <vault directory>
// Reads one JSON request per line on standard input and writes one JSON answer per line:
//   {"id":1,"op":"open"}                                     -> {"id":1,"ok":"<handle>"}
//   {"id":2,"op":"query","handle":h,"sql":s,"values":[...]}  -> {"id":2,"ok":[{column: tagged value}, ...]}
//   {"id":3,"op":"run","handle":h,"sql":s,"values":[...]}    -> {"id":3,"ok":null}
//   {"id":4,"op":"execute","handle":h,"sql":s}               -> {"id":4,"ok":null}
//   {"id":5,"op":"close","handle":h} | {"id":6,"op":"discard"}
// A failure answers {"id":n,"error":"<vault error code>"}. The database key is made at the first open and kept
// in this process only, so a vault made by one harness run cannot be opened by the next: a test that needs a
// restart keeps one harness running and closes and reopens the vault.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "vault-core/sql_value_json.hpp"
#include "vault-core/vault.hpp"

namespace {

using nlohmann::json;

// The key lives as long as the harness process.
class MemorySecretStore final : public vault_core::SecretStore {
public:
    vault_core::VaultResult<std::optional<vault_core::SecretBytes>> load() override
    {
        if (!m_key)
            return std::optional<vault_core::SecretBytes>();
        return std::optional<vault_core::SecretBytes>(vault_core::SecretBytes::copy_of(*m_key));
    }
    vault_core::VaultResult<void> create(const vault_core::SecretBytes& key) override
    {
        m_key = std::string(reinterpret_cast<const char*>(key.data()), key.size());
        return {};
    }
    vault_core::VaultResult<void> clear() override
    {
        m_key.reset();
        return {};
    }

private:
    std::optional<std::string> m_key;
};

json failure(const json& id, std::string_view code)
{
    return {{"id", id}, {"error", code}};
}

template <class T> json answer(const json& id, const vault_core::VaultResult<T>& result, json value)
{
    if (!result)
        return failure(id, vault_core::to_text(result.error()));
    return {{"id", id}, {"ok", std::move(value)}};
}

json handle_request(vault_core::Vault& vault, const json& request)
{
    const json id = request.value("id", json());
    const std::string op = request.value("op", "");
    const std::string handle = request.value("handle", "");
    const std::string sql = request.value("sql", "");
    std::vector<vault_core::SqlValue> values;
    if (op == "query" || op == "run") {
        auto parsed = vault_core::sql_values_from_json(request.value("values", json::array()));
        if (!parsed)
            return failure(id, "INVALID_VALUE");
        values = std::move(*parsed);
    }
    if (op == "open") {
        auto opened = vault.open();
        return answer(id, opened, opened ? json(*opened) : json());
    }
    if (op == "query") {
        auto rows = vault.query(handle, sql, values);
        return answer(id, rows, rows ? vault_core::to_json(*rows) : json());
    }
    if (op == "run")
        return answer(id, vault.run(handle, sql, values), nullptr);
    if (op == "execute")
        return answer(id, vault.execute(handle, sql), nullptr);
    if (op == "close")
        return answer(id, vault.close(handle), nullptr);
    if (op == "discard")
        return answer(id, vault.discard(), nullptr);
    return failure(id, "UNKNOWN_OPERATION");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <vault directory>\n", argv[0]);
        return 2;
    }
    vault_core::Vault vault(argv[1], std::make_unique<MemorySecretStore>());
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        auto request = vault_core::parse_json_strict(line);
        json reply =
            request && request->is_object() ? handle_request(vault, *request) : failure(nullptr, "INVALID_VALUE");
        std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
    }
    return 0;
}
