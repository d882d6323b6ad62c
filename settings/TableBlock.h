#pragma once
// The block syntax shared by the table sections: an entry's code and name followed by
// "key = value;" pairs up to a "}", possibly over several lines. Collects a block from the
// control file, finds keys (whole words only), and converts single values, lists and series.

#include <cstddef>
#include <string>
#include <vector>

class ControlFile;

class TableBlock {
public:
    // A read inside one entry failed: a key that does not occur, a list or series with fewer
    // values than it needs, or a value that is not finite. Each table reader catches it and
    // reports its own error for the entry.
    struct ReadFailure {};

    // Delimiters of list and series values: numbers may be separated by blanks, tabs, commas,
    // semicolons or line ends.
    static const std::string kListDelimiters;

    // Appends whole lines of the file to entry until it holds a "}". False when the file ends first.
    static bool CollectBlock(ControlFile& file, std::string& entry);

    // Position of the first (or last) occurrence of key in text whose neighbours are no letter,
    // digit or "_"; npos when there is none.
    static std::size_t FindKey(const std::string& text, const std::string& key, bool last = false);
    static bool HasKey(const std::string& text, const std::string& key) {
        return FindKey(text, key) != std::string::npos;
    }

    // The text between the "=" and the ";" that follow the key (first or last occurrence). No ";"
    // after the key, or one before the "=": up to the end of the text. No "=": from the key on, so
    // that no number can be read. Throws ReadFailure when the key does not occur.
    static std::string ValueText(const std::string& text, const std::string& key, bool last = false);

    // Number conversion: the leading number of the value text, 0 when it does not begin with one.
    template <class T>
    static T NumberValue(const std::string& text, const std::string& key);

    // Stream extraction: the first number of the value text (white space and line ends skipped);
    // without one the target keeps its value.
    template <class T>
    static void ExtractValue(const std::string& text, const std::string& key, T& target);

    // The first count numbers of a value text, one per token. Throws ReadFailure when fewer tokens
    // hold a number.
    template <class T>
    static std::vector<T> ReadValues(const std::string& valuetext, int count);

    // A list whose length is its number of tokens; every token must hold a number.
    template <class T>
    static std::vector<T> ReadCountedList(const std::string& valuetext);

    // The integers of the tokens that begin with one; other tokens are dropped.
    static std::vector<int> ReadIntegerList(const std::string& valuetext);

    // Appends the tokens of text between delimiters to tokens: leading delimiters are skipped, two
    // delimiters in a row give an empty token, a double-quoted token keeps its quotes and the
    // delimiters inside. With trailingempty a text that is empty or ends with a delimiter gives one
    // more, empty token. Returns the size of the list.
    static int split_tokens(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                            bool trailingempty);

    // The head of an entry: its code, then its name (one word). False when either is missing.
    static bool ReadHead(const std::string& text, int& code, std::string& name);

    // The leading number of s after white space. 1: read (consumed is set); 0: no number;
    // -1: a number that is not finite or outside the target's range.
    template <class T>
    static int ScanNumber(const char* s, T& value, std::size_t* consumed = nullptr);
};
