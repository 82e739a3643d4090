/*
 * Finds the language folders beside the executable and chooses which .lng file to use. A stored
 * choice goes through ResolveLanguageFile. With no stored choice, InstalledLanguageFiles collects
 * the candidates and LanguageFileForLocale matches the environment's locales against the "Locale"
 * words each file declares. Every file lookup passes an error_code, so a filesystem error only
 * makes a folder or file count as absent.
 */
#include "core/text/language_folders.h"

#include "core/text/language_file.h"
#include "core/text/text_compare.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <system_error>

namespace orvex {

namespace fs = std::filesystem;

std::vector<fs::path> LanguageFolders(const fs::path& exeDir) {
    std::vector<fs::path> folders;
    if (exeDir.empty()) return folders;
    // The order of this list is the order of preference used by both ResolveLanguageFile and
    // InstalledLanguageFiles.
    for (const fs::path& folder : {exeDir / "lang", (exeDir / ".." / "share" / "orvex" / "lang").lexically_normal()}) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) folders.push_back(folder);
    }
    return folders;
}

fs::path ExecutableFolder() {
    std::error_code ec;
    // This is the Linux process link. When it cannot be read, the result is an empty path, and
    // LanguageFolders then returns no folders.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

std::string ResolveLanguageFile(const std::string& stored, const fs::path& exeDir) {
    if (stored.empty()) return stored;
    std::error_code ec;
    if (fs::exists(stored, ec)) return stored;
    const fs::path name = fs::path(stored).filename();
    // A stored path ending in a separator has no file name to search for.
    if (name.empty()) return stored;
    for (const fs::path& folder : LanguageFolders(exeDir)) {
        const fs::path candidate = folder / name;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return stored;
}

namespace {

struct Locale {
    std::string language;  // "fr", lower case
    std::string territory;  // "CA", upper case; empty for the whole language
};

// "fr_CA.UTF-8@euro" -> fr, CA. Letters only: anything else is no locale.
Locale ParseLocale(std::string_view text) {
    // The codeset and modifier are cut off first, so "fr_CA.UTF-8@euro" is parsed as "fr_CA".
    const size_t end = text.find_first_of(".@");
    if (end != std::string_view::npos) text = text.substr(0, end);
    const size_t sep = text.find_first_of("_-");
    Locale l;
    for (char c : text.substr(0, sep)) l.language += FoldAscii(c);
    if (sep != std::string_view::npos)
        for (char c : text.substr(sep + 1)) l.territory += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    const auto letters = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    };
    // A default Locale has an empty language, and the callers treat that as no locale.
    if (l.language.empty() || !letters(l.language) || !letters(l.territory)) return {};
    return l;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The appended space flushes the last word. Runs of separators yield no empty words.
    for (char c : text + ' ') {
        if (c == ' ' || c == ',' || c == ';' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

}  // namespace

std::vector<std::string> LanguageFileLocales(const fs::path& file) {
    try {
        const auto value = LanguageDocument::load(file).value("Language", "Locale");
        return value ? Words(*value) : std::vector<std::string>{};
    } catch (const std::exception&) {
        return {};  // unreadable: it serves nobody
    }
}

std::string ReadEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string LanguageFileForLocale(const std::vector<fs::path>& files, const EnvironmentReader& env) {
    std::string effective;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        effective = env(name);
        if (!effective.empty()) break;
    }
    // The C library ignores LANGUAGE for the C locale: so does the choice here.
    const Locale own = ParseLocale(effective);
    // A C or POSIX locale returns before LANGUAGE is read, so English wins even when LANGUAGE is
    // set.
    if (own.language == "c" || own.language == "posix") return {};
    std::vector<Locale> wanted;
    std::string list = env("LANGUAGE");
    // "<=" makes an empty list take one pass with an empty piece, which is then dropped. For
    // "fr:de" the pieces are "fr" (colon at 2) and then "de" (colon at 5, the end).
    for (size_t start = 0; start <= list.size();) {
        const size_t colon = std::min(list.find(':', start), list.size());
        if (const Locale l = ParseLocale(std::string_view(list).substr(start, colon - start)); !l.language.empty())
            wanted.push_back(l);
        start = colon + 1;
    }
    if (!own.language.empty()) wanted.push_back(own);

    // Each file's locales are read once. An unreadable file gives an empty list and never matches.
    std::vector<std::vector<Locale>> served;
    for (const fs::path& file : files) {
        served.emplace_back();
        for (const std::string& word : LanguageFileLocales(file)) served.back().push_back(ParseLocale(word));
    }
    // Each wanted locale tries every file before the next locale is tried. A file naming only
    // pt_BR serves pt_PT in neither pass, because the second pass needs a word with no territory.
    for (const Locale& l : wanted) {
        // Its own territory first, then the whole language.
        for (const bool sameTerritory : {true, false}) {
            // Without a territory both passes would test the same thing.
            if (sameTerritory && l.territory.empty()) continue;
            for (size_t i = 0; i < files.size(); ++i)
                for (const Locale& s : served[i])
                    if (s.language == l.language && s.territory == (sameTerritory ? l.territory : std::string()))
                        return files[i].string();
        }
    }
    return {};
}

std::vector<fs::path> InstalledLanguageFiles(const fs::path& exeDir) {
    std::vector<fs::path> files;
    std::set<fs::path> names;
    for (const fs::path& folder : LanguageFolders(exeDir)) {
        std::error_code ec;
        std::vector<fs::path> here;
        // Iteration stops at the first error, and the files found up to that point are kept.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".lng" && it->is_regular_file(ec)) here.push_back(it->path());
        std::sort(here.begin(), here.end());  // the same choice on every machine
        for (const fs::path& p : here)
            if (names.insert(p.filename()).second) files.push_back(p);
    }
    return files;
}

std::string LanguageFileToUse(const std::string& stored, const fs::path& exeDir, const EnvironmentReader& env) {
    if (!stored.empty()) return ResolveLanguageFile(stored, exeDir);
    return LanguageFileForLocale(InstalledLanguageFiles(exeDir), env);
}

}  // namespace orvex
