#include "vault-core/search_snippet.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vault-core/search_rank.hpp"

namespace vault_core {

namespace {

// The search table's tokenizer (web/offline/search-index.ts creates the table with it and these arguments).
constexpr const char* tokenizer_name = "unicode61";
// The longest snippet asked for, in tokens; the store asks for 12.
constexpr int max_snippet_tokens = 1000;

// One match of a phrase in the column.
struct Place {
    int phrase = 0; // the phrase's index in the query
    int offset = 0; // the token offset of the match's first token
};

// What search_places wrote for one row, read back and checked.
struct Places {
    int column_size = 0; // the column's size in tokens
    std::vector<int> phrase_sizes; // tokens in each phrase of the query
    std::vector<Place> matches; // the matches in the column, in the module's order
};

// The blob is 32-bit integers in the machine's order: column size, phrase count, each phrase's size, then one
// (phrase, offset) pair per match. It never leaves the process's connection, so the order needs no fixing.
std::vector<std::int32_t> encode(const Places& places)
{
    std::vector<std::int32_t> words;
    words.reserve(2 + places.phrase_sizes.size() + 2 * places.matches.size());
    words.push_back(places.column_size);
    words.push_back(static_cast<std::int32_t>(places.phrase_sizes.size()));
    for (int size : places.phrase_sizes)
        words.push_back(size);
    for (const Place& match : places.matches) {
        words.push_back(match.phrase);
        words.push_back(match.offset);
    }
    return words;
}

// The page chooses what it passes to search_snippet, so every count and index is checked against the blob.
bool decode(const void* blob, int bytes, Places& places)
{
    if (!blob || bytes < 0 || bytes % 4 != 0)
        return false;
    std::vector<std::int32_t> words(static_cast<std::size_t>(bytes) / 4);
    std::memcpy(words.data(), blob, static_cast<std::size_t>(bytes));
    if (words.size() < 2 || words[0] < 0 || words[1] < 0)
        return false;
    const auto phrases = static_cast<std::size_t>(words[1]);
    if (phrases > words.size() - 2 || (words.size() - 2 - phrases) % 2 != 0)
        return false;
    places.column_size = words[0];
    places.phrase_sizes.assign(words.begin() + 2, words.begin() + 2 + static_cast<std::ptrdiff_t>(phrases));
    for (int size : places.phrase_sizes)
        if (size < 0)
            return false;
    places.matches.clear();
    for (std::size_t i = 2 + phrases; i < words.size(); i += 2) {
        if (words[i] < 0 || static_cast<std::size_t>(words[i]) >= phrases || words[i + 1] < 0 ||
            words[i + 1] > places.column_size)
            return false;
        places.matches.push_back({words[i], words[i + 1]});
    }
    return true;
}

void search_places(
    const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc, sqlite3_value** argv)
{
    if (argc != 1) {
        sqlite3_result_error(result, "search_places takes a table and a column", -1);
        return;
    }
    const int column = sqlite3_value_int(argv[0]);
    Places places;
    int rc = api->xColumnSize(fts, column, &places.column_size);
    const int phrases = api->xPhraseCount(fts);
    for (int i = 0; i < phrases; ++i)
        places.phrase_sizes.push_back(api->xPhraseSize(fts, i));
    int instances = 0;
    if (rc == SQLITE_OK)
        rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int match_column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &match_column, &offset);
        if (rc == SQLITE_OK && match_column == column)
            places.matches.push_back({phrase, offset});
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    const std::vector<std::int32_t> words = encode(places);
    sqlite3_result_blob(result, words.data(), static_cast<int>(words.size() * 4), SQLITE_TRANSIENT);
}

// The connection's tokenizer, made once when the functions are added and deleted with them.
struct Tokenizer {
    fts5_tokenizer_v2* methods = nullptr; // the module's functions for the tokenizer
    Fts5Tokenizer* instance = nullptr; // one instance with the search table's arguments

    Tokenizer() = default;
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    ~Tokenizer()
    {
        if (instance)
            methods->xDelete(instance);
    }
};

// The rest of this file follows the module's own snippet() step by step, so that the result is the same text;
// the names of its steps are kept in comments.

// fts5SnippetScore: the score of the fragment of `tokens` tokens from `start`, and where a fragment centred on
// its matches would start.
std::int64_t fragment_score(
    const Places& places, std::vector<unsigned char>& seen, int start, int tokens, int* adjusted)
{
    std::fill(seen.begin(), seen.end(), 0);
    const std::int64_t end = static_cast<std::int64_t>(start) + tokens;
    std::int64_t score = 0;
    std::int64_t first = -1;
    std::int64_t last = 0;
    for (const Place& match : places.matches) {
        if (match.offset < start || match.offset >= end)
            continue;
        const auto phrase = static_cast<std::size_t>(match.phrase);
        score += seen[phrase] ? 1 : 1000;
        seen[phrase] = 1;
        if (first < 0)
            first = match.offset;
        last = static_cast<std::int64_t>(match.offset) + places.phrase_sizes[phrase];
    }
    if (adjusted) {
        std::int64_t at = first - (tokens - (last - first)) / 2;
        if (at + tokens > places.column_size)
            at = places.column_size - tokens;
        if (at < 0)
            at = 0;
        *adjusted = static_cast<int>(at);
    }
    return score;
}

// One pass of the tokenizer over the column's text: each token's bytes, and the first token of each sentence
// (after a '.' or ':' and white space), as fts5SentenceFinderCb finds them. Positions count the tokens that are
// not colocated, as the module does.
struct Token {
    int start = 0; // the token's first byte in the text
    int end = 0; // one past its last byte
};

struct TextTokens {
    const char* text = nullptr; // the column's text
    std::vector<Token> tokens; // the tokens in order
    std::vector<int> sentence_starts; // the position of each sentence's first token
};

int collect_token(void* context, int flags, const char*, int, int start, int end)
{
    auto* found = static_cast<TextTokens*>(context);
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    const auto position = static_cast<int>(found->tokens.size());
    if (position > 0) {
        int i = start - 1;
        char c = 0;
        for (; i >= 0; --i) {
            c = found->text[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
        }
        if (i != start - 1 && (c == '.' || c == ':'))
            found->sentence_starts.push_back(position);
    } else {
        found->sentence_starts.push_back(0);
    }
    found->tokens.push_back({start, end});
    return SQLITE_OK;
}

// fts5CInstIter: the matches with overlapping ones joined, as runs of tokens [start, end].
struct JoinedMatches {
    const Places* places = nullptr; // the row's matches
    std::size_t next = 0; // the next match to look at
    std::int64_t start = -1; // the current run's first token, -1 after the last
    std::int64_t end = -1; // the current run's last token

    void advance()
    {
        start = -1;
        end = -1;
        for (; next < places->matches.size(); ++next) {
            const Place& match = places->matches[next];
            const std::int64_t match_end = static_cast<std::int64_t>(match.offset) - 1 +
                places->phrase_sizes[static_cast<std::size_t>(match.phrase)];
            if (start < 0) {
                start = match.offset;
                end = match_end;
            } else if (match.offset <= end) {
                if (match_end > end)
                    end = match_end;
            } else {
                break;
            }
        }
    }
};

// fts5HighlightCb's state. It runs twice over the fragment's tokens: once to measure the snippet and once to
// write it into one buffer of the engine's, so that the text it holds is wiped when freed (the connection's memory
// protection) like every other buffer the engine fills with the row's text, and is allocated only once.
struct Highlight {
    int range_start = 0; // the first token of the fragment
    std::int64_t range_end = -1; // the last token of the fragment
    const char* open = nullptr; // the mark before a match
    const char* close = nullptr; // the mark after a match
    const char* text = nullptr; // the column's text
    JoinedMatches runs; // the matched runs still ahead
    int copied = 0; // the text is in the output up to this byte offset
    bool marking = false; // whether a mark is open
    char* out = nullptr; // where the snippet is written; null while measuring
    std::size_t length = 0; // bytes of the snippet so far

    void append(const char* from, std::int64_t bytes)
    {
        if (bytes <= 0)
            return;
        if (out)
            std::memcpy(out + length, from, static_cast<std::size_t>(bytes));
        length += static_cast<std::size_t>(bytes);
    }
    void append(const char* text_to_add) { append(text_to_add, static_cast<std::int64_t>(std::strlen(text_to_add))); }
};

// fts5HighlightCb for the token at `position`, which is inside the fragment.
void highlight(Highlight& h, int position, Token token)
{
    if (h.range_start && position == h.range_start)
        h.copied = token.start;
    if (h.marking && (position <= h.runs.start || h.runs.start < 0) && token.start > h.copied) {
        h.append(h.close);
        h.marking = false;
    }
    if (position == h.runs.start && !h.marking) {
        h.append(h.text + h.copied, token.start - h.copied);
        h.append(h.open);
        h.copied = token.start;
        h.marking = true;
    }
    if (position == h.runs.end) {
        if (!h.marking) {
            h.append(h.open);
            h.marking = true;
        }
        h.append(h.text + h.copied, token.end - h.copied);
        h.copied = token.end;
        h.runs.advance();
    }
    if (position == h.range_end) {
        if (h.marking) {
            if (h.runs.start >= 0 && position >= h.runs.start) {
                h.append(h.text + h.copied, token.end - h.copied);
                h.copied = token.end;
            }
            h.append(h.close);
            h.marking = false;
        }
        h.append(h.text + h.copied, token.end - h.copied);
        h.copied = token.end;
    }
}

// The snippet's text from the fragment's first token on: ellipses, the fragment with its marks, and the rest of
// the text when the fragment reaches the column's end.
void write_snippet(Highlight& h, const TextTokens& found, int column_size, int text_bytes, const char* ellipsis)
{
    if (h.range_start > 0)
        h.append(ellipsis);
    while (h.runs.start >= 0 && h.runs.start < h.range_start)
        h.runs.advance();
    const std::int64_t last = std::min<std::int64_t>(h.range_end, static_cast<std::int64_t>(found.tokens.size()) - 1);
    for (int position = h.range_start; position <= last; ++position)
        highlight(h, position, found.tokens[static_cast<std::size_t>(position)]);
    if (h.marking)
        h.append(h.close);
    if (h.range_end >= column_size - 1)
        h.append(h.text + h.copied, text_bytes - h.copied);
    else
        h.append(ellipsis);
}

const char* text_or_empty(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? text : "";
}

void search_snippet(sqlite3_context* result, int argc, sqlite3_value** argv)
{
    if (argc != 6) {
        sqlite3_result_error(result, "search_snippet takes text, places, open, close, ellipsis and tokens", -1);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(result);
        return;
    }
    Places places;
    if (!decode(sqlite3_value_blob(argv[1]), sqlite3_value_bytes(argv[1]), places)) {
        sqlite3_result_error(result, "search_snippet: malformed places", -1);
        return;
    }
    const auto* tokenizer = static_cast<const Tokenizer*>(sqlite3_user_data(result));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int text_bytes = sqlite3_value_bytes(argv[0]);
    if (!text) {
        sqlite3_result_error_nomem(result);
        return;
    }
    const char* ellipsis = text_or_empty(argv[4]);
    const int tokens = sqlite3_value_int(argv[5]);
    if (tokens < 1 || tokens > max_snippet_tokens) {
        sqlite3_result_error(result, "search_snippet: tokens out of range", -1);
        return;
    }

    // The best fragment: one centred on the matches it holds, or one starting a sentence (which wins ties).
    TextTokens found;
    found.text = text;
    int rc = tokenizer->methods->xTokenize(
        tokenizer->instance, &found, FTS5_TOKENIZE_AUX, text, text_bytes, nullptr, 0, collect_token);
    const std::vector<int>& sentences = found.sentence_starts;
    std::vector<unsigned char> seen(places.phrase_sizes.size());
    std::int64_t best_score = 0;
    int best_start = 0;
    for (const Place& match : places.matches) {
        if (rc != SQLITE_OK)
            break;
        int adjusted = 0;
        const std::int64_t score = fragment_score(places, seen, match.offset, tokens, &adjusted);
        if (score > best_score) {
            best_score = score;
            best_start = adjusted;
        }
        if (!sentences.empty() && places.column_size > tokens) {
            std::size_t j = 0;
            for (; j + 1 < sentences.size(); ++j)
                if (sentences[j + 1] > match.offset)
                    break;
            const int sentence = sentences[j];
            if (sentence < match.offset) {
                const std::int64_t sentence_score =
                    fragment_score(places, seen, sentence, tokens, nullptr) + (sentence == 0 ? 120 : 100);
                if (sentence_score > best_score) {
                    best_score = sentence_score;
                    best_start = sentence;
                }
            }
        }
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }

    Highlight h;
    h.open = text_or_empty(argv[2]);
    h.close = text_or_empty(argv[3]);
    h.text = text;
    h.range_start = best_start;
    h.range_end = static_cast<std::int64_t>(best_start) + tokens - 1;
    h.runs.places = &places;
    Highlight measured = h;
    measured.runs.advance();
    write_snippet(measured, found, places.column_size, text_bytes, ellipsis);
    auto* out = static_cast<char*>(sqlite3_malloc64(measured.length + 1));
    if (!out) {
        sqlite3_result_error_nomem(result);
        return;
    }
    h.out = out;
    h.runs.advance();
    write_snippet(h, found, places.column_size, text_bytes, ellipsis);
    sqlite3_result_text64(result, out, h.length, sqlite3_free, SQLITE_UTF8);
}

} // namespace

VaultResult<void> add_search_snippets(sqlite3* db)
{
    fts5_api* api = full_text_module(db);
    if (!api || api->iVersion < 3 ||
        api->xCreateFunction(api, search_places_function, nullptr, search_places, nullptr) != SQLITE_OK)
        return shell::fail(VaultError::SQL);
    auto tokenizer = std::make_unique<Tokenizer>();
    void* user_data = nullptr;
    const char* arguments[] = {"remove_diacritics", "2"};
    if (api->xFindTokenizer_v2(api, tokenizer_name, &user_data, &tokenizer->methods) != SQLITE_OK ||
        tokenizer->methods->xCreate(
            user_data, arguments, static_cast<int>(std::size(arguments)), &tokenizer->instance) != SQLITE_OK)
        return shell::fail(VaultError::SQL);
    // The engine deletes the tokenizer through the destroy callback, also when adding the function fails.
    if (sqlite3_create_function_v2(db, search_snippet_function, 6, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
            tokenizer.release(), search_snippet, nullptr, nullptr,
            [](void* p) { delete static_cast<Tokenizer*>(p); }) != SQLITE_OK)
        return shell::fail(VaultError::SQL);
    return {};
}

} // namespace vault_core
