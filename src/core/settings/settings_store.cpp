/*
 * Implements the settings rules over a text-only backend, plus an in-memory backend. Every read
 * and write first resolves the name against the names stored in the section, with the exact
 * spelling before any case-insensitive match, so a name stored in another case is still found and
 * overwritten. Integers and booleans are decimal text, and anything that does not parse as a
 * 32-bit number reads as the default. SettingsBatch hands its changes to
 * SettingsStore::writeValues, which resolves them and makes one backend call.
 */
#include "core/settings/settings_store.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/text/text_compare.h"

namespace orvex {

namespace {

// Decimal text with an optional sign that fits 32 bits; anything else is no number.
std::optional<int32_t> ParseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The bound is max+1 so that "-2147483648" survives the loop: value reaches 2147483648, is
    // negated to the int32 minimum and accepted, while "+2147483648" fails the range check below.
    // Checking after each digit keeps the int64 from overflowing on long digit strings.
    int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

void SettingsBackend::writeValues(const std::string& section, const std::vector<Change>& changes) {
    // Changes are applied in order, so a later change to the same name wins, and a failure part
    // way leaves the earlier ones applied.
    for (const auto& change : changes) {
        if (change.text) writeText(section, change.name, *change.text);
        else removeValue(section, change.name);
    }
}

// ---- MemorySettingsBackend ----

std::vector<std::string> MemorySettingsBackend::valueNames(const std::string& section) {
    std::vector<std::string> names;
    for (const auto& e : entries_)
        if (e.section == section) names.push_back(e.name);
    return names;
}

std::optional<std::string> MemorySettingsBackend::readText(const std::string& section, const std::string& name) {
    for (const auto& e : entries_)
        if (e.section == section && e.name == name) return e.text;
    return std::nullopt;
}

void MemorySettingsBackend::writeText(const std::string& section, const std::string& name, const std::string& text) {
    // Updating in place keeps at most one entry per exact section and name; a new name is
    // appended, so valueNames lists names in order of first write.
    for (auto& e : entries_)
        if (e.section == section && e.name == name) {
            e.text = text;
            return;
        }
    entries_.push_back({section, name, text});
}

void MemorySettingsBackend::removeValue(const std::string& section, const std::string& name) {
    std::erase_if(entries_, [&](const Entry& e) { return e.section == section && e.name == name; });
}

// ---- SettingsStore ----
// Value names are matched without regard to letter case, as the stored names
// may have been written in another case by hand or by an older version.

namespace {
std::optional<std::string> StoredName(SettingsBackend& backend, const std::string& section, const std::string& name) {
    // When both "KeepTimestamp" and "keeptimestamp" are stored, the exact spelling is used;
    // otherwise the first case-insensitive match in the backend's order wins.
    for (auto& n : backend.valueNames(section))
        if (n == name) return n;  // the exact spelling first
    for (auto& n : backend.valueNames(section))
        if (EqualNoCase(n, name)) return n;
    return std::nullopt;
}
}  // namespace

bool SettingsStore::valueExists(const std::string& section, const std::string& name) {
    return StoredName(backend_, section, name).has_value();
}

std::string SettingsStore::readString(const std::string& section, const std::string& name, const std::string& def) {
    const auto stored = StoredName(backend_, section, name);
    if (!stored) return def;
    return backend_.readText(section, *stored).value_or(def);
}

int32_t SettingsStore::readInteger(const std::string& section, const std::string& name, int32_t def) {
    const auto stored = StoredName(backend_, section, name);
    if (!stored) return def;
    const auto text = backend_.readText(section, *stored);
    if (!text) return def;
    return ParseInteger(*text).value_or(def);
}

bool SettingsStore::readBool(const std::string& section, const std::string& name, bool def) {
    // Any nonzero number reads as true, such as "2" or "-1"; text that is not a number, such as
    // "true", falls back to def.
    return readInteger(section, name, def ? 1 : 0) != 0;
}

void SettingsStore::writeString(const std::string& section, const std::string& name, const std::string& value) {
    // Overwrite the value under its stored spelling, so no second copy in another case appears.
    const auto stored = StoredName(backend_, section, name);
    backend_.writeText(section, stored.value_or(name), value);
}

void SettingsStore::writeInteger(const std::string& section, const std::string& name, int32_t value) {
    writeString(section, name, std::to_string(value));
}

void SettingsStore::writeBool(const std::string& section, const std::string& name, bool value) {
    writeString(section, name, value ? "1" : "0");
}

void SettingsStore::deleteValue(const std::string& section, const std::string& name) {
    // Unlike the writes, this removes every stored spelling of the name, so no case variant is
    // left to be read afterwards.
    for (const auto& n : backend_.valueNames(section))
        if (EqualNoCase(n, name)) backend_.removeValue(section, n);
}

void SettingsStore::writeValues(const std::string& section, std::vector<SettingsBackend::Change> changes) {
    // As the single writes do: a new text goes under the stored spelling, and a
    // removal takes every spelling of the name.
    const std::vector<std::string> stored = backend_.valueNames(section);
    std::vector<SettingsBackend::Change> resolved;
    for (auto& change : changes) {
        if (change.text) {
            std::string name = change.name;
            const auto exact = std::find(stored.begin(), stored.end(), change.name);
            if (exact == stored.end())
                for (const auto& n : stored)
                    if (EqualNoCase(n, change.name)) {
                        name = n;
                        break;
                    }
            resolved.push_back({std::move(name), std::move(change.text)});
        } else {
            for (const auto& n : stored)
                if (EqualNoCase(n, change.name)) resolved.push_back({n, std::nullopt});
        }
    }
    if (!resolved.empty()) backend_.writeValues(section, resolved);
}

void SettingsBatch::commit() {
    store_.writeValues(section_, std::move(changes_));
    // A moved-from vector is valid but unspecified; clearing it lets the batch be reused from
    // empty.
    changes_.clear();
}

bool SettingsStore::autoRotateConfirmationSuppressed() {
    return valueExists(settings::kDontShowAgainSection, settings::kAutoRotateConfirmation);
}

void SettingsStore::setAutoRotateConfirmationSuppressed(bool suppressed) {
    // Only the presence of the value counts, so the text written is never read back, and clearing
    // removes every spelling.
    if (suppressed) writeString(settings::kDontShowAgainSection, settings::kAutoRotateConfirmation, "no");
    else deleteValue(settings::kDontShowAgainSection, settings::kAutoRotateConfirmation);
}

}  // namespace orvex
