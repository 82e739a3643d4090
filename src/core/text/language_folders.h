#pragma once
// Where the language files are: in "lang" beside the executable when it runs
// from the build tree, in "<prefix>/share/orvex/lang" when it is installed as
// "<prefix>/bin/orvex".
#include <filesystem>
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

}  // namespace orvex
