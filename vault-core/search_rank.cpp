#include "vault-core/search_rank.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

namespace vault_core {

namespace {

// The engine's own bm25 constants; the scores must be those of bm25() bit for bit, so the formula below is
// written in the engine's order of operations and this file is built without fused multiply-adds.
constexpr double k1 = 1.2;
constexpr double b = 0.75;

// One query's state, kept by the full-text module for as long as the query's cursor lives.
struct QueryRank {
    int phrase_count = 0; // phrases in the query
    double average_size = 0.0; // tokens per row over the whole table
    std::vector<double> idf; // each phrase's inverse document frequency, as bm25() has it
    std::vector<double> frequency; // the current row's instances of each phrase
    std::priority_queue<double, std::vector<double>, std::greater<>> best; // the n best weights so far, worst on top
    sqlite3_int64 last_row = 0; // the row of the last answer; the engine may ask twice for a row
    bool has_last = false; // whether last_row and last_score hold an answer
    bool last_pruned = false; // whether that answer was NULL
    double last_score = 0.0; // that answer's score when it was not NULL
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count)
{
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// bm25()'s weight of the current row for a row of `size` tokens: larger is better, and it only falls as the
// size grows (every step of it is monotonic, and so is rounding), so a smaller size gives an upper bound.
double weight(const QueryRank& rank, double size)
{
    double score = 0.0;
    for (int i = 0; i < rank.phrase_count; ++i) {
        const auto phrase = static_cast<std::size_t>(i);
        score += rank.idf[phrase] *
            ((rank.frequency[phrase] * (k1 + 1.0)) /
                (rank.frequency[phrase] + k1 * (1 - b + b * size / rank.average_size)));
    }
    return score;
}

// The per-query part of bm25(): table size, average row size and one count of matching rows per phrase.
int load_query_rank(const Fts5ExtensionApi* api, Fts5Context* fts, QueryRank& rank)
{
    rank.phrase_count = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK)
        return rc;
    rank.average_size = static_cast<double>(tokens) / static_cast<double>(rows);
    for (int i = 0; i < rank.phrase_count; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, count_row);
        if (rc != SQLITE_OK)
            return rc;
        double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        if (idf <= 0.0)
            idf = 1e-6;
        rank.idf.push_back(idf);
    }
    rank.frequency.assign(static_cast<std::size_t>(rank.phrase_count), 0.0);
    return SQLITE_OK;
}

void bm25_top(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc, sqlite3_value** argv)
{
    auto* rank = static_cast<QueryRank*>(api->xGetAuxdata(fts, 0));
    if (!rank) {
        auto loaded = std::make_unique<QueryRank>();
        if (const int rc = load_query_rank(api, fts, *loaded); rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        rank = loaded.get();
        if (const int rc = api->xSetAuxdata(fts, loaded.release(), [](void* p) { delete static_cast<QueryRank*>(p); });
            rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
    }
    const sqlite3_int64 row = api->xRowid(fts);
    if (rank->has_last && rank->last_row == row) {
        if (rank->last_pruned)
            sqlite3_result_null(result);
        else
            sqlite3_result_double(result, rank->last_score);
        return;
    }
    const sqlite3_int64 limit = argc > 0 ? sqlite3_value_int64(argv[0]) : 0;

    // Each phrase's own list of places, read once: the same instances xInst would give, without the module first
    // merging them into one array in offset order for every row, which only snippets need (measured: 0.93x the
    // time of a search at 100,000 notes).
    int last_offset = -1;
    for (int phrase = 0; phrase < rank->phrase_count; ++phrase) {
        Fts5PhraseIter places;
        int column = 0;
        int offset = 0;
        if (const int rc = api->xPhraseFirst(fts, phrase, &places, &column, &offset); rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        double count = 0.0;
        for (; column >= 0; api->xPhraseNext(fts, &places, &column, &offset)) {
            count += 1.0;
            last_offset = std::max(last_offset, offset);
        }
        rank->frequency[static_cast<std::size_t>(phrase)] = count;
    }
    rank->has_last = false;
    // The row holds at least the tokens up to its last match, so its weight is at most the weight at that size.
    const bool full = limit > 0 && static_cast<sqlite3_int64>(rank->best.size()) >= limit;
    if (full && weight(*rank, static_cast<double>(last_offset + 1)) <= rank->best.top()) {
        rank->last_row = row;
        rank->last_pruned = true;
        rank->has_last = true;
        sqlite3_result_null(result);
        return;
    }
    int size = 0;
    if (const int rc = api->xColumnSize(fts, -1, &size); rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    const double row_weight = weight(*rank, static_cast<double>(size));
    if (limit > 0) {
        rank->best.push(row_weight);
        if (static_cast<sqlite3_int64>(rank->best.size()) > limit)
            rank->best.pop();
    }
    rank->last_row = row;
    rank->last_pruned = false;
    rank->last_score = -1.0 * row_weight;
    rank->has_last = true;
    sqlite3_result_double(result, rank->last_score);
}

} // namespace

fts5_api* full_text_module(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    fts5_api* api = nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

VaultResult<void> add_search_rank(sqlite3* db)
{
    fts5_api* api = full_text_module(db);
    if (!api || api->iVersion < 2 ||
        api->xCreateFunction(api, bm25_top_function, nullptr, bm25_top, nullptr) != SQLITE_OK)
        return shell::fail(VaultError::SQL);
    return {};
}

} // namespace vault_core
