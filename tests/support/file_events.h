#pragma once
// Watches one folder and counts what happened to a file in it: how often it
// was replaced by a rename and how often it was written in place. A settings
// save must replace its file exactly once.
#include <memory>
#include <string>

namespace orvex::test {

class FolderEvents {
public:
    explicit FolderEvents(const std::string& folder);
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Takes in every event that has happened so far (never waits).
    void collect();
    // Waits until name has been replaced at least once more than when called.
    void waitForReplacement(const std::string& name);

    int replacements(const std::string& name) const;  // renamed onto name
    int writesInPlace(const std::string& name) const;  // opened for writing and closed

private:
    void read(bool wait);
    int fd_ = -1;
    int wd_ = -1;
    struct Counts;
    std::unique_ptr<Counts> counts_;
};

}  // namespace orvex::test
