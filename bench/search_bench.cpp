// The offline search's query at 10,000 and at 100,000 notes of realistic length: through the vault (guard, values,
// rows as the vault_query command gets them) and straight on the SQLCipher C API, each on an encrypted database
// of its own with the memory protection on as the vault sets it, against the form the store sent before (every
// match scored with bm25, the best kept by the engine's bounded sort) on the raw engine. The notes and queries are
// those of web/bench/search-corpus.ts (the same words; sentences here start in lower case): Zipf-distributed words
// with accented ones, and single words, prefixes, two or three words and accented words typed without accents.
// Prints mean / min / median / max and the ratios; never passes or fails.
//
// Usage: qm_search_bench [notes...]   (default 10000 100000)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <sys/random.h>
#include <unistd.h>

#include "shell/core/hex.hpp"
#include "vault-core/memory_secret_store.hpp"
#include "vault-core/search_rank.hpp"
#include "vault-core/search_snippet.hpp"
#include "vault-core/statement.hpp"
#include "vault-core/vault.hpp"

namespace {

namespace fs = std::filesystem;
using vault_core::SqlValue;
using Clock = std::chrono::steady_clock;

constexpr int query_count = 100;
constexpr long load_batch = 500;
constexpr std::int64_t result_limit = 50;
constexpr int busy_timeout_ms = 5000;

// The store's table and query (web/offline/search-index.ts), and the form it sent before.
constexpr const char* create_sql =
    "CREATE VIRTUAL TABLE nodes_fts USING fts5(node_id UNINDEXED, body, tokenize='unicode61 remove_diacritics 2', "
    "prefix='1 2 3')";
constexpr const char* insert_sql = "INSERT INTO nodes_fts(node_id, body) VALUES (?, ?)";
constexpr const char* search_sql = R"(WITH best(id, score, places) AS MATERIALIZED (
    SELECT rowid, bm25_top(nodes_fts, ?4), search_places(nodes_fts, 1) FROM nodes_fts
     WHERE nodes_fts MATCH ?3 AND bm25_top(nodes_fts, ?4) IS NOT NULL
     ORDER BY 2, 1 LIMIT ?4 + 0)
SELECT content.c0 AS node_id, search_snippet(content.c1, best.places, ?1, ?2, '…', 12) AS snippet
  FROM best JOIN nodes_fts_content AS content ON content.id = best.id
 ORDER BY best.score, best.id)";
constexpr const char* every_match_sql = R"(SELECT node_id, snippet(nodes_fts, 1, ?1, ?2, '…', 12) AS snippet
  FROM nodes_fts
 WHERE nodes_fts MATCH ?3
   AND +rowid IN (SELECT rowid FROM nodes_fts WHERE nodes_fts MATCH ?3 ORDER BY bm25(nodes_fts), rowid LIMIT ?4)
 ORDER BY bm25(nodes_fts), rowid)";
constexpr const char* connection_pragmas =
    "PRAGMA cipher_log_level = ERROR; PRAGMA cipher_memory_security = ON; PRAGMA temp_store = MEMORY; "
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;";

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "[search_bench] %s\n", what);
    std::exit(1);
}

// The TypeScript benchmark's fixed xorshift sequence and word lists, so that both index the same kind of text.
class Corpus {
public:
    Corpus()
    {
        m_vocabulary = {"été", "café", "résumé", "Genève", "naïve", "über", "façade", "año", "crème", "déjà"};
        static constexpr const char* syllables[] = {
            "ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ber", "dan", "fel", "gor", "hal", "jen", "kor", "lun"};
        while (m_vocabulary.size() < 3000) {
            const int length = 2 + static_cast<int>(random() * 3);
            std::string word;
            for (int i = 0; i < length; ++i)
                word += syllables[static_cast<int>(random() * 16)];
            m_vocabulary.push_back(word);
        }
    }

    // 1 to 6 paragraphs of 2 to 7 sentences of 6 to 19 words.
    std::string note()
    {
        std::string text;
        const int paragraphs = 1 + static_cast<int>(random() * 6);
        for (int p = 0; p < paragraphs; ++p) {
            const int sentences = 2 + static_cast<int>(random() * 6);
            for (int s = 0; s < sentences; ++s) {
                const int words = 6 + static_cast<int>(random() * 14);
                for (int w = 0; w < words; ++w) {
                    if (!text.empty())
                        text += ' ';
                    text += word();
                }
                text += '.';
            }
        }
        return text;
    }

    // The match expression of the index-text module: each word a prefix phrase.
    std::string query(int index)
    {
        static constexpr const char* unaccented[] = {
            "ete", "cafe", "resume", "Geneve", "naive", "uber", "facade", "ano", "creme", "deja"};
        const auto phrase = [](const std::string& word) { return "\"" + word + "\"*"; };
        switch (index % 4) {
        case 0:
            return phrase(word());
        case 1:
            return phrase(word().substr(0, 3));
        case 2: {
            std::string text = phrase(word()) + " " + phrase(word());
            return index % 8 == 2 ? text + " " + phrase(word()) : text;
        }
        default:
            return phrase(unaccented[index % 10]);
        }
    }

private:
    double random()
    {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed / 4294967296.0;
    }

    // Word ranks follow a rough Zipf curve.
    const std::string& word()
    {
        const auto size = static_cast<double>(m_vocabulary.size());
        const auto rank = static_cast<std::size_t>(std::max(0.0, std::floor(std::pow(size, random())) - 1));
        return m_vocabulary[std::min(rank, m_vocabulary.size() - 1)];
    }

    std::uint32_t m_seed = 0x2545f491; // the sequence's state
    std::vector<std::string> m_vocabulary; // the 10 accented words, then 2,990 made of syllables
};

struct Figures {
    double mean = 0;
    double min = 0;
    double median = 0;
    double max = 0;
};

Figures figures(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size()), times.front(),
        times[times.size() / 2], times.back()};
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string random_key()
{
    std::uint8_t bytes[32];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        die("no random bytes");
    return shell::hex_encode(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One search on the raw engine, every column of every row read; returns the rows, node id and snippet.
std::vector<std::string> raw_search(sqlite3* db, const char* sql, const std::string& expression)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, 0, &statement, nullptr) != SQLITE_OK)
        die("raw prepare failed");
    vault_core::Statement owner(statement);
    sqlite3_bind_text(statement, 1, "\x02", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, "\x03", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 3, expression.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 4, result_limit);
    std::vector<std::string> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* node_id = sqlite3_column_text(statement, 0);
        const auto* snippet = sqlite3_column_text(statement, 1);
        if (!node_id || !snippet)
            die("raw row without text");
        rows.push_back(
            std::string(reinterpret_cast<const char*>(node_id)) + '\t' + reinterpret_cast<const char*>(snippet));
    }
    return rows;
}

void print(const char* what, const Figures& f)
{
    std::printf("  %-34s %8.2f / %8.2f / %8.2f / %8.2f\n", what, f.mean, f.min, f.median, f.max);
}

void measure(const fs::path& root, long notes)
{
    Corpus corpus;
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(notes));
    for (long i = 0; i < notes; ++i)
        texts.push_back(corpus.note());
    std::vector<std::string> queries;
    for (int i = 0; i < query_count; ++i)
        queries.push_back(corpus.query(i));

    const std::string key = random_key();
    const fs::path dir = root / std::to_string(notes);
    fs::create_directories(dir / "raw");

    // The vault, filled through its own statements.
    vault_core::Vault vault(dir / "vault", std::make_unique<vault_core::MemorySecretStore>());
    auto handle = vault.open();
    if (!handle || !vault.execute(*handle, create_sql) || !vault.execute(*handle, "BEGIN"))
        die("vault set-up failed");
    for (long i = 0; i < notes; ++i) {
        const std::vector<SqlValue> values = {SqlValue::text("note-" + std::to_string(i)), SqlValue::text(texts[i])};
        if (!vault.run(*handle, insert_sql, values))
            die("vault insert failed");
    }
    if (!vault.execute(*handle, "COMMIT"))
        die("vault commit failed");

    // The raw engine on a file of its own with a key of the same form, the same pragmas and ranking function.
    sqlite3* raw = nullptr;
    const fs::path file = dir / "raw" / "raw.sqlite3";
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    vault_core::Connection db(raw);
    if (opened != SQLITE_OK ||
        sqlite3_key_v2(db.get(), "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK ||
        !exec(db.get(), "SELECT count(*) FROM sqlite_master") || !exec(db.get(), connection_pragmas) ||
        sqlite3_busy_timeout(db.get(), busy_timeout_ms) != SQLITE_OK || !vault_core::add_search_rank(db.get()) ||
        !vault_core::add_search_snippets(db.get()) || !exec(db.get(), create_sql) || !exec(db.get(), "BEGIN"))
        die("raw set-up failed");
    for (long start = 0; start < notes; start += load_batch) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db.get(), insert_sql, -1, 0, &statement, nullptr) != SQLITE_OK)
            die("raw prepare failed");
        vault_core::Statement owner(statement);
        for (long i = start; i < std::min(notes, start + load_batch); ++i) {
            const std::string id = "note-" + std::to_string(i);
            sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, texts[i].c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(statement) != SQLITE_DONE || sqlite3_reset(statement) != SQLITE_OK)
                die("raw insert failed");
        }
    }
    if (!exec(db.get(), "COMMIT"))
        die("raw commit failed");

    std::vector<double> through_vault;
    std::vector<double> raw_same;
    std::vector<double> raw_every_match;
    for (int i = 0; i < query_count; ++i) {
        const std::string& expression = queries[static_cast<std::size_t>(i)];
        const std::vector<SqlValue> values = {SqlValue::text("\x02"), SqlValue::text("\x03"),
            SqlValue::text(expression), SqlValue::integer(result_limit)};
        long vault_rows = -1;
        std::vector<std::string> same_rows;
        std::vector<std::string> every_rows;
        const auto by_vault = [&] {
            const auto start = Clock::now();
            auto rows = vault.query(*handle, search_sql, values);
            through_vault.push_back(ms_since(start));
            if (!rows)
                die("vault search failed");
            vault_rows = static_cast<long>(rows->size());
        };
        const auto by_raw = [&] {
            const auto start = Clock::now();
            same_rows = raw_search(db.get(), search_sql, expression);
            raw_same.push_back(ms_since(start));
        };
        const auto by_every_match = [&] {
            const auto start = Clock::now();
            every_rows = raw_search(db.get(), every_match_sql, expression);
            raw_every_match.push_back(ms_since(start));
        };
        // The sides take turns going first, so that none always meets a warmer cache.
        if (i % 2 == 0) {
            by_vault();
            by_raw();
            by_every_match();
        } else {
            by_every_match();
            by_raw();
            by_vault();
        }
        if (vault_rows != static_cast<long>(same_rows.size()))
            die("the searches found different numbers of rows");
        if (same_rows != every_rows)
            die("the searches found different rows, order or snippets");
    }
    if (!vault.close(*handle))
        die("vault close failed");

    const Figures vault_figures = figures(through_vault);
    const Figures raw_figures = figures(raw_same);
    const Figures every_figures = figures(raw_every_match);
    std::printf("%ld notes, %d searches of at most %lld rows, ms, mean / min / median / max:\n", notes, query_count,
        static_cast<long long>(result_limit));
    print("through the vault", vault_figures);
    print("raw engine, same query", raw_figures);
    print("raw engine, scoring every match", every_figures);
    std::printf(
        "  vault / raw engine %.2fx; raw engine, same query / scoring every match %.2fx; goal %s (mean / worst)\n",
        vault_figures.mean / raw_figures.mean, raw_figures.mean / every_figures.mean,
        notes <= 10000 ? "<= 10 / 50 ms" : "<= 50 / 200 ms");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtol(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {10000, 100000};
    char pattern[] = "/tmp/qm-search-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        die("no temporary directory");
    const fs::path root(pattern);
    for (long notes : sizes) {
        if (notes <= 0)
            die("sizes are positive numbers of notes");
        measure(root, notes);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
