/*
 * Reads a database file and its includes into a flat list of record definitions. Each file is
 * located, loaded, freed of comments and macro-expanded as one text before a Tokenizer cuts it up
 * for the statement parser. An include statement recurses into parseFile, so its records land in
 * the list at the place of the statement. The first fault ends the whole parse with a message in
 * the shared error string; records completed before it stay in the caller's vector.
 */
#include "dbParser.h"

#include <ctype.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace db {
namespace {

// The first file has depth 0, so sixteen levels of includes below it are accepted and the next is
// refused. This also ends a file that includes itself.
const int maxIncludeDepth = 16;

bool isRegularFile(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file passes while a directory does not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b.db" gives "/a" and "b.db" gives ".", so the includes of a file in the working
    // directory are looked up there.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::vector<std::string> includePath() {
    std::vector<std::string> directories;
    const char* value = getenv("EPICS_DB_INCLUDE_PATH");
    // An unset variable reads as an empty list. Empty entries are dropped, so "a::b" gives a and
    // b.
    std::stringstream list(value ? value : "");
    std::string directory;
    while (std::getline(list, directory, ':')) {
        if (!directory.empty()) {
            directories.push_back(directory);
        }
    }
    return directories;
}

/* An absolute name as it is; otherwise the first of: the including file's directory (or the
   working directory for the file given to dbLoadRecords), then the include path. */
bool locate(const std::string& name, const std::string& includerDirectory, std::string* path) {
    if (name.empty()) {
        return false;
    }
    if (name[0] == '/') {
        *path = name;
        return isRegularFile(name);
    }
    std::vector<std::string> candidates;
    candidates.push_back(includerDirectory.empty() ? name : includerDirectory + "/" + name);
    for (const std::string& directory : includePath()) {
        candidates.push_back(directory + "/" + name);
    }
    // The order of the candidates is the precedence: a file beside the including one hides a file
    // of the same name on the include path.
    for (const std::string& candidate : candidates) {
        if (isRegularFile(candidate)) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

/* Removes # comments outside quoted strings, keeping the line breaks. */
std::string stripComments(const std::string& text) {
    std::string stripped;
    bool inQuotes = false;
    bool inComment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inComment) {
            if (c == '\n') {
                inComment = false;
                // The break is kept so that the lines the Tokenizer counts still match the file.
                stripped += c;
            }
            continue;
        }
        if (!inQuotes && c == '#') {
            inComment = true;
            continue;
        }
        // An escaped quote must not switch inQuotes, or a # later in the string would be cut off
        // as a comment.
        if (inQuotes && c == '\\' && i + 1 < text.size()) {
            stripped += c;
            stripped += text[++i];
            continue;
        }
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == '\n') {
            // Strings cannot span lines, so a missing quote affects the comments of its own line
            // only.
            inQuotes = false;
        }
        stripped += c;
    }
    return stripped;
}

// The kind keeps quoted text apart from syntax: a String holding } or record is never taken for a
// brace or a keyword. For Error the text is the message itself.
struct Token {
    enum Kind { Word, String, Punctuation, End, Error } kind;
    std::string text;
    int line;
};

class Tokenizer {
  public:
    explicit Tokenizer(const std::string& text) : text_(text) {}

    Token next() {
        while (pos_ < text_.size() && isspace(static_cast<unsigned char>(text_[pos_]))) {
            // The comparison adds 1 for a line break and 0 for other white space.
            line_ += text_[pos_++] == '\n';
        }
        if (pos_ >= text_.size()) {
            return {Token::End, "end of file", line_};
        }
        const char c = text_[pos_];
        if (c == '(' || c == ')' || c == '{' || c == '}' || c == ',') {
            ++pos_;
            return {Token::Punctuation, std::string(1, c), line_};
        }
        if (c == '"') {
            return quotedString();
        }
        // A word runs up to white space, a quote, a comma, a parenthesis or a brace, so
        // field(VAL,1.5) gives field ( VAL , 1.5 ) as six tokens. It has at least one character,
        // because the cases above took the delimiters.
        std::string word;
        while (pos_ < text_.size() && !isspace(static_cast<unsigned char>(text_[pos_])) &&
               std::string("(){},\"").find(text_[pos_]) == std::string::npos) {
            word += text_[pos_++];
        }
        return {Token::Word, word, line_};
    }

  private:
    Token quotedString() {
        const int line = line_;
        std::string value;
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\n') {
            if (text_[pos_] == '\\' && pos_ + 1 < text_.size() &&
                (text_[pos_ + 1] == '"' || text_[pos_ + 1] == '\\')) {
                ++pos_;
            }
            value += text_[pos_++];
        }
        if (pos_ >= text_.size() || text_[pos_] != '"') {
            return {Token::Error, "unterminated string", line};
        }
        ++pos_;
        return {Token::String, value, line};
    }

    // Borrowed, so the text must outlive the tokenizer; parseFile keeps it in a local variable.
    const std::string& text_;
    size_t pos_ = 0;
    int line_ = 1;
};

class FileParser {
  public:
    FileParser(const MacroTable& macros, std::vector<RecordDefinition>* records, std::string* error)
        : macros_(macros), records_(records), error_(error) {}

    // Called for the first file with an empty directory and depth 0, then for each include with
    // the directory of the including file and a depth one higher.
    bool parseFile(const std::string& name, const std::string& includerDirectory, int depth) {
        std::string path;
        if (!locate(name, includerDirectory, &path)) {
            *error_ = "can't find file \"" + name + "\"";
            return false;
        }
        if (depth > maxIncludeDepth) {
            *error_ = path + ": includes nested too deeply";
            return false;
        }
        std::ifstream stream(path);
        std::stringstream contents;
        contents << stream.rdbuf();
        // The test is on stream, which shows a failed open. Inserting an empty file sets the fail
        // bit of contents, so testing that would refuse empty files.
        if (!stream) {
            *error_ = "can't read \"" + path + "\"";
            return false;
        }
        std::string text;
        // Comments go first, so a macro named in a comment need not be defined and a # in a macro
        // value starts no comment.
        if (!expandMacros(stripComments(contents.str()), macros_, &text, error_)) {
            *error_ = path + ": " + *error_;
            return false;
        }
        Tokenizer tokens(text);
        return parseStatements(tokens, path, depth);
    }

  private:
    bool parseStatements(Tokenizer& tokens, const std::string& path, int depth) {
        for (Token token = tokens.next(); token.kind != Token::End; token = tokens.next()) {
            if (token.kind == Token::Error) {
                return fail(path, token, token.text);
            }
            if (token.kind == Token::Word && token.text == "include") {
                Token file = tokens.next();
                if (file.kind != Token::String) {
                    return fail(path, file, "include needs a quoted file name");
                }
                // A failure inside the include has already written its own file and line, so the
                // message is passed on unchanged.
                if (!parseFile(file.text, directoryOf(path), depth + 1)) {
                    return false;
                }
            } else if (token.kind == Token::Word &&
                       (token.text == "record" || token.text == "grecord")) {
                if (!parseRecord(tokens, path, token.line)) {
                    return false;
                }
            } else {
                // Other top-level statements end the parse, as do stray braces and quoted strings.
                return fail(path, token, "unexpected \"" + token.text + "\"");
            }
        }
        return true;
    }

    bool parseRecord(Tokenizer& tokens, const std::string& path, int line) {
        RecordDefinition record;
        // Takes the line of the record keyword, not of the name or brace, which may stand further
        // down.
        record.where = path + ":" + std::to_string(line);
        std::vector<std::string> arguments;
        if (!parseArguments(tokens, path, 2, &arguments)) {
            return false;
        }
        record.type = arguments[0];
        record.name = arguments[1];
        Token open = tokens.next();
        if (open.text != "{" || open.kind != Token::Punctuation) {
            return fail(path, open,
                        "expected { after record(" + record.type + ", " + record.name + ")");
        }
        // The end of the file is no closing brace, so it enters the body and fails there; the loop
        // cannot run on past the text.
        for (Token item = tokens.next(); item.text != "}" || item.kind != Token::Punctuation;
             item = tokens.next()) {
            if (item.kind != Token::Word || (item.text != "field" && item.text != "info")) {
                return fail(path, item,
                            "expected field, info or } instead of \"" + item.text + "\"");
            }
            // The vector is reused for each item, which works because parseArguments clears it
            // first. A field given twice is kept twice, in file order.
            if (!parseArguments(tokens, path, 2, &arguments)) {
                return false;
            }
            (item.text == "field" ? record.fields : record.infos)
                .emplace_back(arguments[0], arguments[1]);
        }
        // Added only after the closing brace, so the list never holds a half-read record.
        records_->push_back(std::move(record));
        return true;
    }

    /* "(a, b)" with words or strings. */
    bool parseArguments(Tokenizer& tokens, const std::string& path, size_t count,
                        std::vector<std::string>* arguments) {
        arguments->clear();
        Token token = tokens.next();
        if (token.text != "(" || token.kind != Token::Punctuation) {
            return fail(path, token, "expected (");
        }
        for (size_t i = 0; i < count; ++i) {
            token = tokens.next();
            if (token.kind == Token::Error) {
                return fail(path, token, token.text);
            }
            if (token.kind != Token::Word && token.kind != Token::String) {
                return fail(path, token, "expected a name or a quoted string");
            }
            arguments->push_back(token.text);
            token = tokens.next();
            // With a count of 2, a comma must follow the first argument and the closing
            // parenthesis the second.
            const char* separator = i + 1 < count ? "," : ")";
            if (token.text != separator || token.kind != Token::Punctuation) {
                return fail(path, token, std::string("expected ") + separator);
            }
        }
        return true;
    }

    // Returns false in every case so that callers can report and leave in one statement. The
    // message reads like "x.db:12: expected (".
    bool fail(const std::string& path, const Token& token, const std::string& message) {
        *error_ = path + ":" + std::to_string(token.line) + ": " + message;
        return false;
    }

    const MacroTable& macros_;
    std::vector<RecordDefinition>* records_;
    std::string* error_;
};

}  // namespace

bool readDatabaseFile(const std::string& file, const MacroTable& macros,
                      std::vector<RecordDefinition>* records, std::string* error) {
    FileParser parser(macros, records, error);
    return parser.parseFile(file, std::string(), 0);
}

}  // namespace db
