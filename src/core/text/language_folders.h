#pragma once
// Where the language files are: in "lang" beside the executable when it runs
// from the build tree, in "<prefix>/share/orvex/lang" when it is installed as
// "<prefix>/bin/orvex".
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

// The language folders that exist, the preferred first: exeDir/lang, then
// exeDir/../share/orvex/lang. The first one is the folder whose *.lng files
// the language menu lists; empty when neither exists.
std::vector<std::filesystem::path> LanguageFolders(const std::filesystem::path& exeDir);

// The folder of the running executable; empty when the system does not say.
std::filesystem::path ExecutableFolder();

// The language file to use for a stored choice. A stored file that still
// exists is used as it is; one that is gone (a build tree removed, the program
// installed elsewhere) is looked for by its file name in the language folders.
// Otherwise the stored text comes back unchanged (no file: English).
std::string ResolveLanguageFile(const std::string& stored, const std::filesystem::path& exeDir);

// The locales a language file says it serves: the words of "Locale" in its
// section [Language] ("fr", "pt_BR pt"); none for a file without it.
std::vector<std::string> LanguageFileLocales(const std::filesystem::path& file);

// Reads one environment variable; empty when it is not set.
using EnvironmentReader = std::function<std::string(const char* name)>;
std::string ReadEnvironment(const char* name);

// The language file among files that serves the user's locale, empty when
// none does (English then). The locales are asked in the order of the C
// library: each entry of LANGUAGE, then the first of LC_ALL, LC_MESSAGES and
// LANG that is set; a "C" or "POSIX" locale asks for English. A locale with a
// territory (fr_CA.UTF-8) is served first by a file for that territory, else by
// a file for its whole language ("fr"); a file for another territory (pt_BR for
// pt_PT) serves only when it also names the whole language. Files that cannot
// be read are passed over.
std::string LanguageFileForLocale(const std::vector<std::filesystem::path>& files,
                                  const EnvironmentReader& env = ReadEnvironment);

// The language files of the language folders (each file name once, the first
// folder winning), for the choice by locale.
std::vector<std::filesystem::path> InstalledLanguageFiles(const std::filesystem::path& exeDir);

// The language file a run without a window uses: the stored choice as
// ResolveLanguageFile finds it; with nothing stored yet, the file that serves
// the user's locale.
std::string LanguageFileToUse(const std::string& stored, const std::filesystem::path& exeDir,
                              const EnvironmentReader& env = ReadEnvironment);

}  // namespace orvex
