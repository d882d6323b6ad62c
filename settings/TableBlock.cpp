/*
 * Turns the text of table entries into numbers, lists and words. CollectBlock gathers an entry up
 * to its closing brace, FindKey and ValueText cut out the text behind a key, and the templates
 * convert that text. The numbers are converted by ScanNumber, whose result of 1, 0 or -1 the
 * callers judge differently: where no number is found, one returns 0, one keeps the old value, one
 * drops the token and others throw ReadFailure. No state is kept between calls.
 */
#include "settings/TableBlock.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "framework/ControlFile.h"
#include "framework/FiniteFloat.h"

const std::string TableBlock::kListDelimiters = " \t\r\n;,";

namespace {

// The cast is needed because isalnum is undefined for negative values, which a plain char above
// 127 can have.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

template <class T>
int ScanInteger(const char* s, T& value, std::size_t* consumed) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    char* stop = nullptr;
    const long long v = std::strtoll(s, &stop, 10);
    if (stop == s) return 0;
    // The limits catch what fits long long but not T: 3000000000 gives -1 for int. On 0 and -1 the
    // target stays as it was.
    if (errno == ERANGE || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return -1;
    value = static_cast<T>(v);
    if (consumed != nullptr) *consumed = static_cast<std::size_t>(stop - s);
    return 1;
}

template <class T>
int ScanReal(const char* s, T& value, std::size_t* consumed) {
    char* stop = nullptr;
    const double v = std::strtod(s, &stop);
    if (stop == s) return 0;
    // strtod also accepts "nan" and "inf", which are refused here. The float test comes before the
    // cast, since converting a double beyond the range of float is undefined.
    if (!std::isfinite(v) || (std::is_same_v<T, float> && !IsFiniteFloat(v))) return -1;
    value = static_cast<T>(v);
    if (consumed != nullptr) *consumed = static_cast<std::size_t>(stop - s);
    return 1;
}

std::vector<std::string> NonEmptyTokens(const std::string& valuetext) {
    std::vector<std::string> tokens;
    // A comma followed by a blank counts as two delimiters, so "1, 2" splits into "1", "" and "2";
    // the empty token is dropped below.
    TableBlock::split_tokens(valuetext, TableBlock::kListDelimiters, tokens, false);
    std::vector<std::string> words;
    for (std::string& t : tokens)
        if (!t.empty()) words.push_back(std::move(t));
    return words;
}

}  // namespace

template <class T>
int TableBlock::ScanNumber(const char* s, T& value, std::size_t* consumed) {
    if constexpr (std::is_integral_v<T>)
        return ScanInteger(s, value, consumed);
    else
        return ScanReal(s, value, consumed);
}

bool TableBlock::CollectBlock(ControlFile& file, std::string& entry) {
    std::string line;
    // An entry that already holds the brace reads nothing. When the file ends first, the lines
    // appended so far stay in entry.
    while (entry.find('}') == std::string::npos) {
        if (!file.ReadLine(line)) return false;
        entry += line;
    }
    return true;
}

std::size_t TableBlock::FindKey(const std::string& text, const std::string& key, bool last) {
    if (key.empty()) return std::string::npos;
    std::size_t found = std::string::npos;
    // The search resumes one character further on, so a hit inside a longer word does not hide a
    // later whole word: "ab" is found at 4 in "abc ab".
    for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
        const std::size_t end = pos + key.size();
        const bool before = pos == 0 || !IsWordChar(text[pos - 1]);
        const bool after = end >= text.size() || !IsWordChar(text[end]);
        if (before && after) {
            found = pos;
            if (!last) break;
        }
    }
    return found;
}

std::string TableBlock::ValueText(const std::string& text, const std::string& key, bool last) {
    const std::size_t at = FindKey(text, key, last);
    if (at == std::string::npos) throw ReadFailure{};
    const std::size_t eq = text.find('=', at);
    const std::size_t semicolon = text.find(';', at);
    const std::size_t start = eq == std::string::npos ? at : eq + 1;
    // For "a = 5; b = 7;" and key "b" the value text is " 7", because both searches start at the
    // key and not at the beginning of the text.
    const bool toend = semicolon == std::string::npos || (eq != std::string::npos && semicolon < eq);
    const std::size_t end = toend ? text.size() : semicolon;
    return end > start ? text.substr(start, end - start) : std::string();
}

template <class T>
T TableBlock::NumberValue(const std::string& text, const std::string& key) {
    const std::string value = ValueText(text, key);
    T v = 0;
    // A result of 0 passes and returns the initial 0; only an unusable number throws.
    if (ScanNumber(value.c_str(), v) < 0) throw ReadFailure{};
    return v;
}

template <class T>
void TableBlock::ExtractValue(const std::string& text, const std::string& key, T& target) {
    const std::string value = ValueText(text, key);
    T v = 0;
    const int r = ScanNumber(value.c_str(), v);
    if (r < 0) throw ReadFailure{};
    if (r == 1) target = v;
}

template <class T>
std::vector<T> TableBlock::ReadValues(const std::string& valuetext, int count) {
    const std::vector<std::string> words = NonEmptyTokens(valuetext);
    // The sign is tested before the cast, which would turn -1 into a huge size. Words beyond count
    // are ignored.
    if (count < 0 || words.size() < static_cast<std::size_t>(count)) throw ReadFailure{};
    std::vector<T> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        if (ScanNumber(words[i].c_str(), values[i]) != 1) throw ReadFailure{};
    return values;
}

template <class T>
std::vector<T> TableBlock::ReadCountedList(const std::string& valuetext) {
    const std::vector<std::string> words = NonEmptyTokens(valuetext);
    std::vector<T> values(words.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        if (ScanNumber(words[i].c_str(), values[i]) != 1) throw ReadFailure{};
    return values;
}

std::vector<int> TableBlock::ReadIntegerList(const std::string& valuetext) {
    std::vector<int> values;
    for (const std::string& word : NonEmptyTokens(valuetext)) {
        int v = 0;
        // A number outside the range of int is dropped as well, because ScanNumber then gives -1.
        if (ScanNumber(word.c_str(), v) == 1) values.push_back(v);
    }
    return values;
}

int TableBlock::split_tokens(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                             bool trailingempty) {
    // Quoting is switched off when the caller uses the quote itself as a delimiter.
    const bool quotes = delimiters.find('"') == std::string::npos;
    std::size_t pos = text.find_first_not_of(delimiters);
    // Text made of delimiters alone has no first token. With trailingempty, ";;" starts at 0 and
    // gives two empty tokens here and a third at the end; without it, none.
    if (pos == std::string::npos && trailingempty) pos = text.find_first_of(delimiters);
    while (pos != std::string::npos && pos < text.size()) {
        std::size_t end = std::string::npos;
        if (quotes && text[pos] == '"') {
            for (std::size_t q = text.find('"', pos + 1); q != std::string::npos; q = text.find('"', q + 1)) {
                // A backslash before the quote escapes it unless another backslash stands before
                // that one. A quote that is not closed runs to the end of the text.
                const bool escaped = text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
                if (!escaped) {
                    end = q + 1;
                    break;
                }
            }
        } else {
            end = text.find_first_of(delimiters, pos);
        }
        if (end == std::string::npos || end > text.size()) end = text.size();
        tokens.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (trailingempty && (text.empty() || delimiters.find(text.back()) != std::string::npos)) tokens.emplace_back();
    return static_cast<int>(tokens.size());
}

bool TableBlock::ReadHead(const std::string& text, int& code, std::string& name) {
    std::size_t used = 0;
    int c = 0;
    if (ScanNumber(text.c_str(), c, &used) != 1) return false;
    // The code is handed over before the name is looked for, so it is set even when false is
    // returned for a missing name.
    code = c;
    const std::size_t start = text.find_first_not_of(" \t\r\n\v\f", used);
    if (start == std::string::npos) return false;
    const std::size_t end = text.find_first_of(" \t\r\n\v\f", start);
    name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

// The templates are defined in this source file, so other units can link only the types
// instantiated here; a new type needs its own line.
template int TableBlock::ScanNumber<int>(const char*, int&, std::size_t*);
template int TableBlock::ScanNumber<long>(const char*, long&, std::size_t*);
template int TableBlock::ScanNumber<float>(const char*, float&, std::size_t*);
template int TableBlock::ScanNumber<double>(const char*, double&, std::size_t*);
template float TableBlock::NumberValue<float>(const std::string&, const std::string&);
template double TableBlock::NumberValue<double>(const std::string&, const std::string&);
template void TableBlock::ExtractValue<int>(const std::string&, const std::string&, int&);
template void TableBlock::ExtractValue<float>(const std::string&, const std::string&, float&);
template void TableBlock::ExtractValue<double>(const std::string&, const std::string&, double&);
template std::vector<int> TableBlock::ReadValues<int>(const std::string&, int);
template std::vector<float> TableBlock::ReadValues<float>(const std::string&, int);
template std::vector<double> TableBlock::ReadValues<double>(const std::string&, int);
template std::vector<int> TableBlock::ReadCountedList<int>(const std::string&);
template std::vector<double> TableBlock::ReadCountedList<double>(const std::string&);
